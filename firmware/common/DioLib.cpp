// Digital I/O.
//
// The per-pin updates work in a 16-bit value: clear the pin's field, then
// add (not OR) the new value, then store the low bits. For a pin number of
// 8 to 15 the field lies outside the register, so it is written back
// unchanged.

#include "DioLib.h"

// ---- Local functions ------------------------------------------------------

// Clears the one-bit field of pin iPin in byte value a and adds iVal there.
static uint16_t InsertBit(uint16_t a, int iPin, int iVal) {
  a = static_cast<uint16_t>(a & static_cast<uint16_t>(0xFF - (1 << iPin)));
  return static_cast<uint16_t>(a + (iVal << iPin));
}

// ---- Exported functions ---------------------------------------------------

// Whole pin-function register.
int DioCfg(KVX_GPIO_TypeDef *pPort, int iMpx) {
  pPort->GPCON = static_cast<uint16_t>(iMpx);
  return 1;
}

// Direction, pull-up and open-circuit registers, stores only.
int DioDrv(KVX_GPIO_TypeDef *pPort, int iOen, int iPul, int iOce) {
  pPort->GPOEN = static_cast<uint8_t>(iOen);
  pPort->GPPUL = static_cast<uint8_t>(iPul);
  pPort->GPOCE = static_cast<uint8_t>(iOce);
  return 1;
}

// Whole direction register.
int DioOen(KVX_GPIO_TypeDef *pPort, int iOen) {
  pPort->GPOEN = static_cast<uint8_t>(iOen);
  return 1;
}

// Whole pull-up register.
int DioPul(KVX_GPIO_TypeDef *pPort, int iPul) {
  pPort->GPPUL = static_cast<uint8_t>(iPul);
  return 1;
}

// Whole open-circuit register.
int DioOce(KVX_GPIO_TypeDef *pPort, int iOce) {
  pPort->GPOCE = static_cast<uint8_t>(iOce);
  return 1;
}

// Every pin open-circuit, output, high; stores only.
int DioTriState(KVX_GPIO_TypeDef *pPort) {
  pPort->GPOCE = 0xFF;
  pPort->GPOEN = 0xFF;
  pPort->GPOUT = 0xFF;
  return 1;
}

// Read-modify-write of one pin's 2-bit GPCON field.
int DioCfgPin(KVX_GPIO_TypeDef *pPort, int iPin, int iMode) {
  uint16_t a = pPort->GPCON;
  a = static_cast<uint16_t>(a & static_cast<uint16_t>(0xFFFF - (3 << (2 * iPin))));
  a = static_cast<uint16_t>(a + (iMode << (2 * iPin)));
  pPort->GPCON = a;
  return 1;
}

// Read-modify-write of one GPOEN bit.
int DioOenPin(KVX_GPIO_TypeDef *pPort, int iPin, int iOen) {
  pPort->GPOEN = static_cast<uint8_t>(InsertBit(pPort->GPOEN, iPin, iOen));
  return 1;
}

// Read-modify-write of one GPPUL bit.
int DioPulPin(KVX_GPIO_TypeDef *pPort, int iPin, int iPul) {
  pPort->GPPUL = static_cast<uint8_t>(InsertBit(pPort->GPPUL, iPin, iPul));
  return 1;
}

// Read-modify-write of one GPOCE bit.
int DioOcePin(KVX_GPIO_TypeDef *pPort, int iPin, int iOce) {
  pPort->GPOCE = static_cast<uint8_t>(InsertBit(pPort->GPOCE, iPin, iOce));
  return 1;
}

// One pin open-circuit, output, high: three read-modify-writes in that order.
int DioTriStatePin(KVX_GPIO_TypeDef *pPort, int iPin) {
  const uint16_t a = static_cast<uint16_t>(1 << iPin);
  pPort->GPOCE = static_cast<uint8_t>(pPort->GPOCE | a);
  pPort->GPOEN = static_cast<uint8_t>(pPort->GPOEN | a);
  pPort->GPOUT = static_cast<uint8_t>(pPort->GPOUT | a);
  return 1;
}

// Input levels, one load.
int DioRd(KVX_GPIO_TypeDef *pPort) { return pPort->GPIN; }

// Output levels, then one load of GPOUT.
int DioWr(KVX_GPIO_TypeDef *pPort, int iVal) {
  pPort->GPOUT = static_cast<uint8_t>(iVal);
  return pPort->GPOUT;
}

// Set mask, then one load of GPSET.
int DioSet(KVX_GPIO_TypeDef *pPort, int iVal) {
  pPort->GPSET = static_cast<uint8_t>(iVal);
  return pPort->GPSET;
}

// Clear mask, then one load of GPCLR.
int DioClr(KVX_GPIO_TypeDef *pPort, int iVal) {
  pPort->GPCLR = static_cast<uint8_t>(iVal);
  return pPort->GPCLR;
}

// Toggle mask, then one load of GPTGL.
int DioTgl(KVX_GPIO_TypeDef *pPort, int iVal) {
  pPort->GPTGL = static_cast<uint8_t>(iVal);
  return pPort->GPTGL;
}
