// Binds the product tables to the factory-image builders. Until the builders exist the
// tables carry null generators, which every user tests for.
#include "device/quorvexproduct.h"

SingleBinGenerator singleBinGeneratorCastrunBrimoltFendralPtr() { return nullptr; }
SingleBinGenerator singleBinGeneratorSpartan7Ptr() { return nullptr; }
