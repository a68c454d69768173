// Binds the product tables' generator slots to the factory-image builders.
#include "device/quorvexproduct.h"
#include "update/factoryimage.h"

SingleBinGenerator singleBinGeneratorCastrunBrimoltFendralPtr() { return &singleBinGenerator_castrun_brimolt_fendral; }
SingleBinGenerator singleBinGeneratorSpartan7Ptr() { return &singleBinGenerator_spartan7; }
