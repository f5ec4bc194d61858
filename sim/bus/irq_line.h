// An interrupt request line from a device model to the interrupt controller.
// Lines are level-sensitive: a model holds its line high for as long as any
// enabled condition is pending, and recomputes it after every change of state.
#pragma once

namespace orlix::sim {

class IrqSink {
 public:
  virtual ~IrqSink() = default;
  virtual void set_irq_level(int irq, bool level) = 0;
};

class IrqLine {
 public:
  IrqLine() = default;
  IrqLine(IrqSink* sink, int irq) : sink_(sink), irq_(irq) {}

  void set(bool level) {
    if (level == level_) return;
    level_ = level;
    if (sink_) sink_->set_irq_level(irq_, level);
  }
  bool level() const { return level_; }
  int number() const { return irq_; }

 private:
  IrqSink* sink_ = nullptr;
  int irq_ = -1;
  bool level_ = false;
};

}  // namespace orlix::sim
