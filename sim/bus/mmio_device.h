// Base of every memory-mapped device model.
//
// A model declares its registers in a table (offset, width, name, access) taken
// from the hardware, never from the firmware's header, and where the bits of a
// register behave differently, its fields (position, width, name, mode). The
// base class uses the table to name registers in the bus trace, to turn a
// bit-band alias access into a one-bit change of the target register, to
// report accesses the hardware does not expect (unknown offset, wrong width,
// write to a read-only register, a read of a write-only one, a read-only or
// reserved field written) as guest errors before the model sees them, and to
// apply the fields' modes to each write, so that a model's write function
// receives the register's new value and holds no case of its own for them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bus/guest_errors.h"
#include "clock/virtual_clock.h"

namespace orlix::sim {

enum class Access : std::uint8_t { ReadWrite, ReadOnly, WriteOnly };

// How the bits of one field take a write. What a write leaves of the
// register is its new value, which the model's write function receives.
enum class FieldMode : std::uint8_t {
  ReadWrite,        // takes the value written
  ReadOnly,         // a fixed value; writing anything but 0 or the value it reads is a guest error
  Status,           // the hardware's live state (a flag that a read clears, the exception being
                    // handled): keeps it on a write, without complaint, since a read-modify-write
                    // writes back what it read, however it has changed since
  WriteOnly,        // reads 0; the value written goes to the model (a request, a key)
  WriteOneToClear,  // a 1 clears the bit, a 0 leaves it
  WriteOneToSet,    // a 1 sets the bit, a 0 leaves it; with a WriteOneToClear twin elsewhere, a
                    // set/clear register pair
  Unimplemented,    // reads 0, and a write is dropped without complaint: bits that software may
                    // write, such as those of interrupts beyond the last line
  Reserved,         // reads 0; writing a 1 is a guest error (the write's other fields still act)
};

struct FieldInfo {
  std::uint8_t lsb;
  std::uint8_t width;  // bits
  const char* name;
  FieldMode mode = FieldMode::ReadWrite;
};

// A register's fields and the masks the base class applies. Bits that no
// field declares are reserved.
struct RegisterFields {
  struct Masks {
    std::uint32_t write = 0;     // ReadWrite and WriteOnly: the bits written
    std::uint32_t keep = 0;      // ReadOnly and Status: the bits as they are
    std::uint32_t read_only = 0; // ReadOnly
    std::uint32_t clear = 0;     // WriteOneToClear
    std::uint32_t set = 0;       // WriteOneToSet
    std::uint32_t readable = 0;  // the bits a read returns
    std::uint32_t reserved = 0;
  };
  std::span<const FieldInfo> list;
  Masks masks;

  constexpr explicit RegisterFields(std::span<const FieldInfo> fields) : list(fields), masks(masks_of(fields)) {}

  // The field that holds `bit`, or nullptr.
  const FieldInfo* field_at(unsigned bit) const {
    for (const auto& f : list) {
      if (bit >= f.lsb && bit < f.lsb + f.width) return &f;
    }
    return nullptr;
  }

 private:
  static constexpr Masks masks_of(std::span<const FieldInfo> fields) {
    Masks m;
    std::uint32_t declared = 0;
    for (const auto& f : fields) {
      const std::uint32_t bits = (f.width >= 32 ? 0xFFFFFFFFu : (1u << f.width) - 1u) << f.lsb;
      if (f.width == 0 || f.lsb + f.width > 32 || (declared & bits)) throw "fields overlap or leave the register";
      declared |= bits;
      switch (f.mode) {
        case FieldMode::ReadWrite: m.write |= bits, m.readable |= bits; break;
        case FieldMode::ReadOnly: m.keep |= bits, m.read_only |= bits, m.readable |= bits; break;
        case FieldMode::Status: m.keep |= bits, m.readable |= bits; break;
        case FieldMode::WriteOnly: m.write |= bits; break;
        case FieldMode::WriteOneToClear: m.clear |= bits, m.readable |= bits; break;
        case FieldMode::WriteOneToSet: m.set |= bits, m.readable |= bits; break;
        case FieldMode::Unimplemented: break;
        case FieldMode::Reserved: m.reserved |= bits; break;
      }
    }
    m.reserved |= ~declared;
    return m;
  }
};

struct RegisterInfo {
  std::uint32_t offset;
  std::uint8_t width;  // bytes: 1, 2 or 4
  const char* name;
  Access access = Access::ReadWrite;
  // A register that reads as another one at the same offset (a receive
  // buffer behind a transmit register) names its read side here.
  const char* read_name = nullptr;
  // Its fields, when its bits behave differently; none: every bit is
  // ReadWrite.
  const RegisterFields* fields = nullptr;
  // Byte and halfword accesses to its bytes are allowed too (as to the
  // priority registers): a read returns those bytes, a write changes those
  // bytes' fields only.
  bool subword = false;
};

// What every model gets from the board it sits on.
struct DeviceContext {
  VirtualClock& clock;
  GuestErrorLog& errors;
};

class MmioDevice {
 public:
  MmioDevice(DeviceContext ctx, std::string name) : ctx_(ctx), name_(std::move(name)) {}
  virtual ~MmioDevice() = default;
  MmioDevice(const MmioDevice&) = delete;
  MmioDevice& operator=(const MmioDevice&) = delete;

  const std::string& name() const { return name_; }
  // Size of the address window the board maps for this model.
  virtual std::uint32_t window_size() const = 0;
  virtual std::span<const RegisterInfo> registers() const = 0;
  // Every register and internal field back to its reset value.
  virtual void reset() = 0;

  // Entry points for the bus: check the access against the register table,
  // apply the fields, then hand it to the model. An unexpected access reads
  // as 0 and writes nothing.
  // A whole register without fields that may be read (written) goes
  // straight to the model; everything else through read_checked()
  // (write_checked()).
  std::uint32_t bus_read(std::uint32_t offset, unsigned width) {
    const RegisterInfo* r = offset < plain_reads_.size() ? plain_reads_[offset] : nullptr;
    if (r && r->width == width) return read_register(*r);
    return read_checked(offset, width);
  }
  void bus_write(std::uint32_t offset, unsigned width, std::uint32_t value) {
    const RegisterInfo* r = offset < plain_writes_.size() ? plain_writes_[offset] : nullptr;
    if (r && r->width == width) return write_register(*r, value & width_mask(width));
    write_checked(offset, width, value);
  }

  // A debugger's read of `width` bytes at `offset`: each byte from the
  // register that holds it, read without side effects; 0 where none does.
  std::uint32_t peek(std::uint32_t offset, unsigned width) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
      if (const RegisterInfo* r = containing(offset + i)) {
        value |= ((peeked(*r) >> ((offset + i - r->offset) * 8)) & 0xFFu) << (8 * i);
      }
    }
    return value;
  }

  // Bit-band alias access to bit `bit` of the byte at `offset`: one read and
  // one write of the register that holds it, at its own width (the write
  // through its fields, as the bus's read-modify-write is).
  std::uint32_t bitband_read(std::uint32_t offset, unsigned bit) {
    const RegisterInfo* r = containing(offset);
    if (!r) return report_unknown(offset, 4), 0;
    const unsigned pos = (offset - r->offset) * 8 + bit;
    return (read_register(*r) >> pos) & 1u;
  }
  void bitband_write(std::uint32_t offset, unsigned bit, bool value) {
    const RegisterInfo* r = containing(offset);
    if (!r) return report_unknown(offset, 4);
    if (r->access == Access::ReadOnly) return report(describe(*r) + ": bit-band write to a read-only register");
    const unsigned pos = (offset - r->offset) * 8 + bit;
    std::uint32_t v = read_register(*r);
    v = value ? (v | (1u << pos)) : (v & ~(1u << pos));
    if (r->fields) return write_part(*r, r->offset, r->width, v);
    write_register(*r, v & width_mask(r->width));
  }

  // "GP1.GPCLR" for the trace, or empty when the offset names no register.
  std::string register_name(std::uint32_t offset) const {
    const RegisterInfo* r = register_at(offset);
    return r ? name_ + "." + r->name : std::string();
  }
  // The same for a read, which may name another register ("UART.COMRX").
  std::string read_register_name(std::uint32_t offset) const {
    const RegisterInfo* r = register_at(offset);
    if (!r) return {};
    return name_ + "." + (r->read_name ? r->read_name : r->name);
  }
  const RegisterInfo* find_register(std::uint32_t offset) const {
    if (offset < by_offset_.size()) return by_offset_[offset];
    return find_register_slow(offset);
  }

 protected:
  // Called only for accesses that the table allows: a read of a register
  // that may be read, a write of one that may be written, with the fields'
  // modes applied (a register that allows byte accesses is read and written
  // whole). What a read changes (a flag cleared, a FIFO popped) is the
  // model's business.
  virtual std::uint32_t read_register(const RegisterInfo& r) = 0;
  virtual void write_register(const RegisterInfo& r, std::uint32_t value) = 0;
  // What a read of `r` would return, with none of its side effects. A model
  // whose reads change its state (clear a flag, pop a FIFO) overrides this.
  virtual std::uint32_t peek_register(const RegisterInfo& r) { return read_register(r); }

  void report(std::string message) { ctx_.errors.report(name_, std::move(message)); }
  VirtualClock& clock() { return ctx_.clock; }
  const DeviceContext& context() const { return ctx_; }

  static constexpr std::uint32_t width_mask(unsigned width) {
    return width >= 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1u);
  }

 private:
  // The register an access at `offset` reaches: the one that starts there,
  // or one that allows byte accesses and holds that byte.
  const RegisterInfo* register_at(std::uint32_t offset) const {
    if (const RegisterInfo* r = find_register(offset)) return r;
    const RegisterInfo* r = containing(offset);
    return r && r->subword ? r : nullptr;
  }
  // An access the bus entry points do not hand straight to the model: a
  // register with fields, part of one that allows it, or a guest error.
  [[gnu::noinline]] std::uint32_t read_checked(std::uint32_t offset, unsigned width) {
    const RegisterInfo* r = checked(offset, width, /*write=*/false);
    return r ? read_part(*r, offset, width) : 0;
  }
  [[gnu::noinline]] void write_checked(std::uint32_t offset, unsigned width, std::uint32_t value) {
    if (const RegisterInfo* r = checked(offset, width, /*write=*/true)) write_part(*r, offset, width, value);
  }
  const RegisterInfo* checked(std::uint32_t offset, unsigned width, bool write) {
    const RegisterInfo* r = register_at(offset);
    if (!r) return report_unknown(offset, width), nullptr;
    const bool part = r->subword && width < r->width && (offset - r->offset) % width == 0;
    if (r->width == width && r->offset != offset) {
      report(describe(*r) + ": " + std::to_string(width * 8) + "-bit " + (write ? "write" : "read") +
             " across the register's boundary");
      return nullptr;
    }
    if (r->width != width && !part) {
      report(describe(*r) + ": " + std::to_string(width * 8) + "-bit " + (write ? "write" : "read") + " of a " +
             std::to_string(r->width * 8) + "-bit register");
      return nullptr;
    }
    if (write && r->access == Access::ReadOnly) return report(describe(*r) + ": write to a read-only register"), nullptr;
    if (!write && r->access == Access::WriteOnly) return report(describe(*r) + ": read of a write-only register"), nullptr;
    return r;
  }
  std::uint32_t peeked(const RegisterInfo& r) {
    if (r.access == Access::WriteOnly) return 0;
    const std::uint32_t v = peek_register(r);
    return r.fields ? v & r.fields->masks.readable : v;
  }
  // A read of a register with fields, or of some bytes of one.
  std::uint32_t read_part(const RegisterInfo& r, std::uint32_t offset, unsigned width) {
    std::uint32_t v = read_register(r);
    if (r.fields) v &= r.fields->masks.readable;
    return (v >> ((offset - r.offset) * 8)) & width_mask(width);
  }
  // A write of a register with fields, or of some bytes of one: the bits of
  // the written bytes as their fields take them, the other bytes as they are.
  void write_part(const RegisterInfo& r, std::uint32_t offset, unsigned width, std::uint32_t value) {
    static constexpr RegisterFields::Masks kPlain{.write = 0xFFFFFFFFu, .readable = 0xFFFFFFFFu};
    const RegisterFields::Masks& m = r.fields ? r.fields->masks : kPlain;
    const unsigned shift = (offset - r.offset) * 8;
    const std::uint32_t lane = width_mask(width) << shift;
    const std::uint32_t v = (value << shift) & lane;
    const bool whole = lane == width_mask(r.width);
    const std::uint32_t old = whole && !(m.keep | m.clear | m.set) ? 0 : peeked(r);
    if (v & m.reserved) report_field(r, v & m.reserved, "reserved");
    if (const std::uint32_t ro = v & m.read_only; ro && ro != (old & m.read_only & lane)) {
      report_field(r, (ro ^ old) & m.read_only & lane, "read-only");
    }
    const std::uint32_t written = (v & m.write) | (old & ~v & m.clear) | ((old | v) & m.set) | (old & m.keep);
    write_register(r, ((old & ~lane) | (written & lane)) & width_mask(r.width));
  }
  // "SCB.CCR: write to reserved bits 7:5", "SYST.CSR: write to read-only CLKSOURCE".
  [[gnu::cold, gnu::noinline]] void report_field(const RegisterInfo& r, std::uint32_t bits, const char* kind) {
    std::string names;
    for (unsigned bit = 0; bit < 32; ++bit) {
      if (!(bits >> bit & 1u)) continue;
      std::string name;
      if (const FieldInfo* f = r.fields ? r.fields->field_at(bit) : nullptr; f && f->name[0]) {
        name = f->name;
        bit = f->lsb + f->width - 1u;
      } else {
        unsigned last = bit;
        while (last < 31 && (bits >> (last + 1) & 1u) && !(r.fields && r.fields->field_at(last + 1))) ++last;
        name = last == bit ? "bit " + std::to_string(bit) : "bits " + std::to_string(last) + ":" + std::to_string(bit);
        bit = last;
      }
      names += (names.empty() ? "" : ", ") + name;
    }
    report(describe(r) + ": write to " + kind + " " + names);
  }
  const RegisterInfo* containing(std::uint32_t offset) const {
    for (const auto& r : registers()) {
      if (offset >= r.offset && offset < r.offset + r.width) return &r;
    }
    return nullptr;
  }
  void report_unknown(std::uint32_t offset, unsigned width) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%u-bit access to offset 0x%03X, which holds no register", width * 8,
                  static_cast<unsigned>(offset));
    report(buf);
  }
  std::string describe(const RegisterInfo& r) const { return name_ + "." + r.name; }
  // Offsets beyond the index, and the first look-up, which builds the index:
  // the register at each offset of the window (the first of the table's
  // entries there), so that an access finds its register in one step; and
  // for the bus entry points, the registers among them that need no check
  // beyond their width in each direction.
  [[gnu::noinline]] const RegisterInfo* find_register_slow(std::uint32_t offset) const {
    if (!indexed_) {
      indexed_ = true;
      by_offset_.assign(window_size(), nullptr);
      for (const auto& r : registers()) {
        if (r.offset < by_offset_.size() && !by_offset_[r.offset]) by_offset_[r.offset] = &r;
      }
      plain_reads_ = plain_writes_ = by_offset_;
      for (std::size_t o = 0; o < by_offset_.size(); ++o) {
        const RegisterInfo* r = by_offset_[o];
        if (!r) continue;
        if (r->fields || r->access == Access::WriteOnly) plain_reads_[o] = nullptr;
        if (r->fields || r->access == Access::ReadOnly) plain_writes_[o] = nullptr;
      }
      if (offset < by_offset_.size()) return by_offset_[offset];
    }
    for (const auto& r : registers()) {
      if (r.offset == offset) return &r;
    }
    return nullptr;
  }

  DeviceContext ctx_;
  std::string name_;
  mutable std::vector<const RegisterInfo*> by_offset_, plain_reads_, plain_writes_;
  mutable bool indexed_ = false;
};

}  // namespace orlix::sim
