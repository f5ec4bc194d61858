// Cross-compiled for the Cortex-M3 and run inside the emulated CPU by
// core_layer_test: the core layer's interrupt enable, as the firmware
// compiler emits it, in a function of its own at address 0.
#include "Orlix.h"

extern "C" void EnableProbe(IRQn_Type IRQn) { NVIC_EnableIRQ(IRQn); }
