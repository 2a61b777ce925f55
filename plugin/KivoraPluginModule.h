// The product's feature module over the product's tab instance.
#pragma once

#include "KivoraFeatureModule.h"
#include "KivoraPluginInstance.h"

using CKivoraFeatureModule = CKivoraFeatureModuleOf<CKivoraPluginInstance>;
