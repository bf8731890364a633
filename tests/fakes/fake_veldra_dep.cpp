/*
 * Exports the one function of the dependency library, returning a fixed constant.
 */
#include "fake_veldra_dep.h"

#include "fake_veldra_control.h"

extern "C" FAKE_VELDRA_DEP_API int32_t FakeVeldraDependencyValue() { return fake_veldra::kDependencyValue; }
