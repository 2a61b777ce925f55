// kivora-host analyze --submit: every form of the results watches for its submission; sample text
// goes into its role fields, Enter is pressed in its password field, and the records are printed.
#pragma once

#include "engine/model/FormResults.h"
#include "platform/page/PageDocument.h"

void WatchAndSubmitForms(CPageDocument& document, IFormResults* results);
