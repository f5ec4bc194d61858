#include "models/gpio.h"

#include <array>
#include <string>
#include <utility>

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

// All pins at once: a pin that is not a GPIO or not enabled as an output
// shows its pull-up; a driven one its output, which with open collector is
// low or released to the pull-up.
void Gpio::update_pins() {
  const int n = pin_count();
  const unsigned gpio = gpio_pins();
  const unsigned pulled_up = port_ != 2 ? state_.gppul : 0u;
  const unsigned driven = gpio & state_.gpoen;
  const unsigned out = state_.gpout & (~state_.gpoce | pulled_up);
  const auto levels = static_cast<std::uint8_t>(((driven & out) | (~driven & pulled_up)) & ((1u << n) - 1));
  levels_ = levels;
  pins_.drive_port(port_, levels, n);
}

// Bit n set: pin n is a plain GPIO, its GPCON field holding the GPIO setting.
// All pins at once: the fields that differ from the setting, folded to one
// bit a pin and packed down to bit n for pin n.
unsigned Gpio::gpio_pins() const {
  static constexpr auto kSetting = [] {
    std::array<std::pair<unsigned, unsigned>, 3> t{};  // (GPCON of all pins GPIO, pins that can be)
    for (int port = 0; port < 3; ++port) {
      for (int pin = 0; pin < 8; ++pin) {
        if (kGpioFunction[port][pin] == kNoGpioFunction) continue;
        t[port].first |= unsigned{kGpioFunction[port][pin]} << (2 * pin);
        t[port].second |= 1u << pin;
      }
    }
    return t;
  }();
  const unsigned differ = state_.gpcon ^ kSetting[port_].first;
  unsigned same = ~(differ | (differ >> 1)) & 0x5555u;
  same = (same | (same >> 1)) & 0x3333u;
  same = (same | (same >> 2)) & 0x0F0Fu;
  same = (same | (same >> 4)) & 0x00FFu;
  return same & kSetting[port_].second & ((1u << pin_count()) - 1);
}

std::uint32_t Gpio::read_register(const RegisterInfo& r) {
  switch (r.offset) {
    case kGpcon: return state_.gpcon;
    case kGpoen: return state_.gpoen;
    case kGppul: return state_.gppul;
    case kGpoce: return state_.gpoce;
    case kGpin: return pins_.port_levels(port_) & ((1u << pin_count()) - 1);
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
