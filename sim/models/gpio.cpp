#include "models/gpio.h"

#include <array>
#include <string>

namespace orlix::sim {

namespace {

constexpr std::array<RegisterInfo, 9> kRegisters = {{
    {Gpio::kGpcon, 2, "GPCON"},
    {Gpio::kGpoen, 1, "GPOEN"},
    {Gpio::kGppul, 1, "GPPUL"},
    {Gpio::kGpoce, 1, "GPOCE"},
    {Gpio::kGpin, 1, "GPIN", Access::ReadOnly},
    {Gpio::kGpout, 1, "GPOUT"},
    {Gpio::kGpset, 1, "GPSET"},
    {Gpio::kGpclr, 1, "GPCLR"},
    {Gpio::kGptgl, 1, "GPTGL"},
}};

constexpr std::uint8_t kGppulReset = 0xFF;
constexpr int kPort2Pins = 5;
constexpr std::uint16_t kNoGpioFunction = 0xFF;

// The GPCON setting that makes each pin a plain GPIO; pins 3 and 4 of port 2
// (the debug port) have none.
constexpr std::array<std::array<std::uint16_t, 8>, 3> kGpioFunction = {{
    {0, 0, 0, 0, 0, 0, 0, 1},
    {0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, kNoGpioFunction, kNoGpioFunction, kNoGpioFunction, kNoGpioFunction,
     kNoGpioFunction},
}};

}  // namespace

Gpio::Gpio(DeviceContext ctx, int port, PinNetwork& pins)
    : MmioDevice(ctx, "GP" + std::to_string(port)), port_(port), pins_(pins) {
  reset();
}

std::span<const RegisterInfo> Gpio::registers() const { return kRegisters; }

void Gpio::reset() {
  state_ = State{.gpcon = 0, .gpoen = 0, .gppul = kGppulReset, .gpoce = 0, .gpout = 0};
  update_pins();
}

int Gpio::pin_count() const { return port_ == 2 ? kPort2Pins : PinNetwork::kPinsPerPort; }

bool Gpio::pin_is_gpio(int pin) const {
  const std::uint16_t function = (state_.gpcon >> (2 * pin)) & 0x3;
  return function == kGpioFunction[port_][pin];
}

// All pins at once: a pin that is not a GPIO or not enabled as an output
// shows its pull-up; a driven one its output, which with open collector is
// low or released to the pull-up.
void Gpio::update_pins() {
  const int n = pin_count();
  unsigned gpio = 0;
  for (int pin = 0; pin < n; ++pin) {
    if (pin_is_gpio(pin)) gpio |= 1u << pin;
  }
  const unsigned pulled_up = port_ != 2 ? state_.gppul : 0u;
  const unsigned driven = gpio & state_.gpoen;
  const unsigned out = state_.gpout & (~state_.gpoce | pulled_up);
  const auto levels = static_cast<std::uint8_t>(((driven & out) | (~driven & pulled_up)) & ((1u << n) - 1));
  levels_ = levels;
  for (int pin = 0; pin < n; ++pin) pins_.drive(port_, pin, (levels >> pin) & 1u);
}

std::uint32_t Gpio::read_register(const RegisterInfo& r) {
  switch (r.offset) {
    case kGpcon: return state_.gpcon;
    case kGpoen: return state_.gpoen;
    case kGppul: return state_.gppul;
    case kGpoce: return state_.gpoce;
    case kGpin: {
      std::uint8_t in = 0;
      for (int pin = 0; pin < pin_count(); ++pin) {
        if (pins_.level(port_, pin)) in |= static_cast<std::uint8_t>(1u << pin);
      }
      return in;
    }
    case kGpout: return state_.gpout;
    case kGpset:
    case kGpclr:
    case kGptgl: return 0;
  }
  return 0;
}

void Gpio::write_register(const RegisterInfo& r, std::uint32_t value) {
  const auto byte = static_cast<std::uint8_t>(value);
  switch (r.offset) {
    case kGpcon: state_.gpcon = static_cast<std::uint16_t>(value); break;
    case kGpoen: state_.gpoen = byte; break;
    case kGppul: state_.gppul = byte; break;
    case kGpoce: state_.gpoce = byte; break;
    case kGpout: state_.gpout = byte; break;
    case kGpset: state_.gpout |= byte; break;
    case kGpclr: state_.gpout &= static_cast<std::uint8_t>(~byte); break;
    case kGptgl: state_.gpout ^= byte; break;
  }
  update_pins();
}

}  // namespace orlix::sim
