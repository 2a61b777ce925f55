/*
 * Keeps one process-wide creator in an atomic, so setting and reading it from different threads
 * needs no lock.
 */
#include "engine/detection/FormFillingEngineFactory.h"

#include <atomic>

namespace {
std::atomic<FormFillingEngineCreator> g_formFillingEngineCreator{nullptr};
}

void SetFormFillingEngineCreator(FormFillingEngineCreator creator) { g_formFillingEngineCreator = creator; }

FormFillingEngineCreator GetFormFillingEngineCreator() { return g_formFillingEngineCreator; }
