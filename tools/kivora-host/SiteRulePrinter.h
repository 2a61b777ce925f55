// kivora-host analyze: what the site's rule did on the page (its id, whether its script went in,
// the categories its records gave the forms).
#pragma once

#include "engine/model/FormResults.h"
#include "engine/rules/ParsePreferences.h"
#include "platform/page/PageDocument.h"

void PrintSiteRule(IParsePreferences* preferences, CPageDocument* document, IFormResults* results);
