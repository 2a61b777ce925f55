// The product's feature module over the product's tab instance.
#pragma once

#include "plugin/KivoraFeatureModule.h"
#include "plugin/KivoraPluginInstance.h"

using CKivoraFeatureModule = CKivoraFeatureModuleOf<CKivoraPluginInstance>;
