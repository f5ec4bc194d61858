// Digital I/O: whole-register and per-pin configuration of a GPIO port, its
// input byte and its output, set, clear and toggle registers.
//
// pPort is pKVX_GP0, pKVX_GP1 or pKVX_GP2. The whole-register functions take
// the header's shifted constants ORed together; the per-pin functions take
// a pin number 0 to 7 and an unshifted value, and shift it themselves.

#ifndef DIOLIB_H
#define DIOLIB_H

#include "Orlix.h"

// ---- Exported functions ---------------------------------------------------

// GPCON = iMpx. Returns 1.
int DioCfg(KVX_GPIO_TypeDef *pPort, int iMpx);

// GPOEN = iOen, then GPPUL = iPul, then GPOCE = iOce. Returns 1.
int DioDrv(KVX_GPIO_TypeDef *pPort, int iOen, int iPul, int iOce);

// GPOEN = iOen. Returns 1.
int DioOen(KVX_GPIO_TypeDef *pPort, int iOen);

// GPPUL = iPul. Returns 1.
int DioPul(KVX_GPIO_TypeDef *pPort, int iPul);

// GPOCE = iOce. Returns 1.
int DioOce(KVX_GPIO_TypeDef *pPort, int iOce);

// GPOCE, GPOEN and GPOUT = 0xFF, in that order. Returns 1.
int DioTriState(KVX_GPIO_TypeDef *pPort);

// Replaces the 2-bit GPCON field of pin iPin with function iMode (0 to 3). Returns 1.
int DioCfgPin(KVX_GPIO_TypeDef *pPort, int iPin, int iMode);

// Replaces bit iPin of GPOEN with iOen (0 or 1). Returns 1.
int DioOenPin(KVX_GPIO_TypeDef *pPort, int iPin, int iOen);

// Replaces bit iPin of GPPUL with iPul (0 or 1). Returns 1.
int DioPulPin(KVX_GPIO_TypeDef *pPort, int iPin, int iPul);

// Replaces bit iPin of GPOCE with iOce (0 or 1). Returns 1.
int DioOcePin(KVX_GPIO_TypeDef *pPort, int iPin, int iOce);

// Sets bit iPin in GPOCE, then GPOEN, then GPOUT. Returns 1.
int DioTriStatePin(KVX_GPIO_TypeDef *pPort, int iPin);

// Returns the input levels, GPIN.
int DioRd(KVX_GPIO_TypeDef *pPort);

// GPOUT = iVal; returns GPOUT read back.
int DioWr(KVX_GPIO_TypeDef *pPort, int iVal);

// GPSET = iVal, driving the masked pins high; returns GPSET read back.
int DioSet(KVX_GPIO_TypeDef *pPort, int iVal);

// GPCLR = iVal, driving the masked pins low; returns GPCLR read back.
int DioClr(KVX_GPIO_TypeDef *pPort, int iVal);

// GPTGL = iVal, inverting the masked pins; returns GPTGL read back.
int DioTgl(KVX_GPIO_TypeDef *pPort, int iVal);

#endif  // DIOLIB_H
