// kivora-host analyze: one detection of a sample page through the loaded module's engine, printed
// in plain words or as JSON; or of every page description of a folder, one JSON line each.
#pragma once

#include <functional>
#include <string>

#include "engine/detection/FormFillerService.h"
#include "platform/page/PageDescription.h"
#include "platform/page/PageDocument.h"
#include "engine/model/FormResults.h"
#include "platform/host/PluginHost.h"

// 0 when the page was analysed and printed; with `submit` every form then watches a simulated
// submission; `browser` is the one the module was started for.
int AnalyzePage(CSimulatedHost& host, IFormFillerService& service, UINT browser, const PageDescription& page,
                bool json, bool submit = false);

// Every *.json page description of `folder`, in name order, one compact JSON line per page on stdout
// with its file's stem as "page"; a page that cannot be read or analysed gets an "error" line and
// the run goes on. 1 only when the folder cannot be read.
int AnalyzeFolder(CSimulatedHost& host, IFormFillerService& service, UINT browser, const std::string& folder);

// One detection of the page, then `use` with the page and its results while the page is loaded;
// its answer is the result (1 when the detection failed).
using DetectedPageUse = std::function<int(CPageDocument& document, IFormResults& results)>;
int UseDetectedPage(CSimulatedHost& host, IFormFillerService& service, UINT browser, const PageDescription& page,
                    const DetectedPageUse& use);
