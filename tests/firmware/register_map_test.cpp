// Host checks of the register map: the generated bit-field constants against
// the values the hardware documents, the register addresses reached through
// the instance pointers (nothing is dereferenced; only addresses are taken),
// and the naming rules and table checks of the field generator.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <type_traits>

#include "Orlix.h"

namespace {

std::string Hex(std::uintmax_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%jX", value);
  return text;
}

// ---------------------------------------------------------------------------
// Constant values
// ---------------------------------------------------------------------------

struct ConstantCase {
  const char *name;
  std::uint32_t actual;
  std::uint32_t expected;
};

#define CONSTANT(name, expected) {#name, static_cast<std::uint32_t>(name), expected}

const ConstantCase kConstants[] = {
    // Clock control
    CONSTANT(CLKCON0_CD_MSK, 0x0007),
    CONSTANT(CLKCON0_CD_DIV128, 0x7),
    CONSTANT(CLKCON0_CLKMUX_MSK, 0x0018),
    CONSTANT(CLKCON0_CLKMUX_LFXTAL, 0x08),
    CONSTANT(CLKCON0_CLKMUX_EXTCLK, 0x18),
    CONSTANT(CLKCON0_CLKOUT_MSK, 0x00E0),
    CONSTANT(CLKCON0_CLKOUT_PCLK, 0x40),
    CONSTANT(CLKCON0_CLKOUT_HFOSC, 0xA0),
    CONSTANT(CLKCON0_CLKOUT_LFXTAL, 0xE0),
    CONSTANT(CLKCON1_SPI1CD_MSK, 0x0038),
    CONSTANT(CLKCON1_UARTCD_MSK, 0x0E00),
    CONSTANT(CLKCON1_UARTCD_DIV1, 0x0000),
    CONSTANT(CLKCON1_PWMCD_DIV128, 0x7000),
    CONSTANT(CLKDIS_RVAL, 0xFFFF),
    CONSTANT(CLKDIS_DISSPI0CLK, 0x001),
    CONSTANT(CLKDIS_DISUARTCLK, 0x008),
    CONSTANT(CLKDIS_DIST1CLK, 0x040),
    CONSTANT(CLKDIS_DISADCCLK, 0x200),
    CONSTANT(CLKDIS_DISI2CCLK | CLKDIS_DISPWMCLK | CLKDIS_DIST0CLK | CLKDIS_DIST1CLK |
                 CLKDIS_DISDACCLK,
             0x00F4),
    CONSTANT(XOSCCON_ENABLE, 0x01),
    CONSTANT(XOSCCON_DIV2, 0x04),
    CONSTANT(CLKSYSDIV_DIV2EN, 0x01),
    // Watchdog
    CONSTANT(T3LD_RVAL, 0x1000),
    CONSTANT(T3LD_VALUE_MSK, 0xFFFF),
    CONSTANT(T3CON_RVAL, 0xE9),
    CONSTANT(T3CON_PRE_MSK, 0x0C),
    CONSTANT(T3CON_PRE_DIV4096, 0xC),
    CONSTANT(T3CON_IRQ_EN, 0x02),
    CONSTANT(T3CON_PD_DIS, 0x00),
    CONSTANT(T3CON_ENABLE, 0x20),
    CONSTANT(T3CON_ENABLE_EN, 0x20),
    CONSTANT(T3CON_MOD_PERIODIC, 0x40),
    CONSTANT(T3CON_MOD_FREERUN, 0x00),
    CONSTANT(T3CLRI_VALUE_CLR, 0xCCCC),
    CONSTANT(T3STA_RVAL, 0x20),
    CONSTANT(T3STA_CLRI, 0x02),
    CONSTANT(T3STA_CLRI_SET, 0x02),
    CONSTANT(T3STA_CLRI_CLR, 0x00),
    CONSTANT(T3STA_LOCK, 0x10),
    // GPIO
    CONSTANT(GPCON_CON7_MSK, 0xC000),
    CONSTANT(GP1CON_CON4_SPI0MISO, 0x2 << 8),
    CONSTANT(GP1CON_CON7_SPI0CS, 0x2 << 14),
    CONSTANT(GP0CON_CON1_UARTRXD, 0x3 << 2),
    CONSTANT(GP0CON_CON2_UARTTXD, 0x3 << 4),
    CONSTANT(GP0CON_CON7_PORB, 0x0),
    CONSTANT(GP2CON_CON4_SWDATA, 0x1 << 8),
    CONSTANT(GP2CON_CON4_MSK, 0x3 << 8),
    CONSTANT(GPOEN_OEN3, 0x08),
    CONSTANT(GP1OEN_OEN3_OUT, 0x08),
    CONSTANT(GP1OEN_OEN3_IN, 0x00),
    CONSTANT(GP0PUL_RVAL, 0xFF),
    CONSTANT(GP2PUL_PUL6_EN, 0x40),
    CONSTANT(GP0IN_RVAL, 0xFF),
    CONSTANT(GP2IN_RVAL, 0x00),
    CONSTANT(GPIN_IN7_HIGH, 0x80),
    CONSTANT(GP1OUT_OUT2_LOW, 0x00),
    CONSTANT(GPSET_SET3_SET, 0x08),
    CONSTANT(GP1CLR_CLR3_CLR, 0x08),
    CONSTANT(GP2TGL_TGL0_MSK, 0x01),
    // SPI
    CONSTANT(SPISTA_RXFSTA_MSK, 0x7 << 8),
    CONSTANT(SPISTA_RXFSTA_ONEBYTE, 0x1 << 8),
    CONSTANT(SPISTA_TXFSTA_FOURBYTES, 0x4 << 1),
    CONSTANT(SPISTA_CSERR_SET, 0x1 << 12),
    CONSTANT(SPIDIV_BCRST_EN, 0x1 << 7),
    CONSTANT(SPIDIV_DIV_MSK, 0x3F),
    CONSTANT(SPICON_MOD_MSK, 0x3 << 14),
    CONSTANT(SPICON_MOD_TX4RX4, 0x3 << 14),
    CONSTANT(SPICON_TFLUSH, 0x1 << 13),
    CONSTANT(SPICON_TFLUSH_DIS, 0x0),
    CONSTANT(SPICON_TFLUSH_EN, 0x1 << 13),
    CONSTANT(SPICON_TIM_TXWR, 0x1 << 6),
    CONSTANT(SPICON_CPHA_SAMPLETRAILING, 0x1 << 2),
    CONSTANT(SPI0CON_MASEN_EN, 0x1 << 1),
    CONSTANT(SPI1STA_RXFSTA_EMPTY, 0x0),
    CONSTANT(SPI0DMA_IENRXDMA, 0x1 << 2),
    CONSTANT(SPI0RX_VALUE_MSK, 0xFF),
    CONSTANT(SPI1CNT_VALUE_MSK, 0xFF),
    CONSTANT(SPI0CNT_RVAL, 0x0),
    // UART
    CONSTANT(COMTX_VALUE_MSK, 0xFF),
    CONSTANT(COMRX_VALUE_MSK, 0xFF),
    CONSTANT(COMIEN_ETBEI, 0x02),
    CONSTANT(COMIEN_EDMAR, 0x20),
    CONSTANT(COMIIR_RVAL, 0x1),
    CONSTANT(COMIIR_NINT, 0x01),
    CONSTANT(COMIIR_STA_MSK, 0x06),
    CONSTANT(COMIIR_STA_MODEMSTATUS, 0x00),
    CONSTANT(COMIIR_STA_TXBUFEMPTY, 0x02),
    CONSTANT(COMIIR_STA_RXBUFFULL, 0x04),
    CONSTANT(COMIIR_STA_RXLINESTATUS, 0x06),
    CONSTANT(COMLCR_WLS_MSK, 0x03),
    CONSTANT(COMLCR_WLS_8BITS, 0x03),
    CONSTANT(COMLCR_SP, 0x20),
    CONSTANT(COMLCR_BRK_EN, 0x40),
    CONSTANT(COMMCR_LOOPBACK, 0x10),
    CONSTANT(COMLSR_RVAL, 0x60),
    CONSTANT(COMLSR_THRE, 0x20),
    CONSTANT(COMLSR_THRE_SET, 0x20),
    CONSTANT(COMLSR_TEMT, 0x40),
    CONSTANT(COMMSR_DCD, 0x80),
    CONSTANT(COMFBR_DIVN_MSK, 0x07FF),
    CONSTANT(COMFBR_DIVM_MSK, 0x1800),
    CONSTANT(COMFBR_ENABLE, 0x8000),
    CONSTANT(COMDIV_RVAL, 0x1),
    CONSTANT(COMDIV_VALUE_MSK, 0xFFFF),
    CONSTANT(COMCON_DISABLE, 0x01),
    // Core registers
    CONSTANT(ISER0_UART, 0x1 << 17),
    CONSTANT(ISER0_UART_EN, 0x00020000),
    CONSTANT(ISER0_UART_DIS, 0x0),
    CONSTANT(ISER0_WUT, 0x1),
    CONSTANT(ISER0_DMA_DAC, 0x80000000),
    CONSTANT(ISER1_DMA_ADC0, 0x1),
    CONSTANT(ISER1_PWM_PAIR2, 0x1 << 6),
    CONSTANT(ICER0_SPI0_EN, 0x1 << 18),
    CONSTANT(ICPR1_PWM_TRIP_SET, 0x1 << 3),
    CONSTANT(IABR0_WDT, 0x1 << 9),
    CONSTANT(IPR4_UART_MSK, 0xFF << 8),
    CONSTANT(STCSR_COUNTFLAG, 0x1 << 16),
    CONSTANT(AIRCR_VECTKEY_VALUE, 0x05FA0000),
    CONSTANT(AIRCR_RVAL, 0xFA050000),
    // General constants
    CONSTANT(BIT0, 0x01),
    CONSTANT(BIT7, 0x80),
    CONSTANT(EXTINT0, 0),
    CONSTANT(EXTINT8, 8),
    CONSTANT(INT_DIS, 0),
    CONSTANT(INT_EN, 1),
    CONSTANT(INT_RISE, 0),
    CONSTANT(INT_EDGES, 2),
    CONSTANT(INT_LOW, 4),
};

TEST(RegisterMapConstants, MatchTheDocumentedValues) {
  for (const ConstantCase &c : kConstants) {
    EXPECT_EQ(c.actual, c.expected) << c.name << " is " << Hex(c.actual) << ", not " << Hex(c.expected);
  }
}

struct InterruptCase {
  const char *name;
  int number;
  int expected;
};

#define INTERRUPT(name, expected) {#name, name, expected}

// Vector-table word = 16 + number; number 10 is not assigned.
const InterruptCase kInterrupts[] = {
    INTERRUPT(Reset_IRQn, -15),        INTERRUPT(NonMaskableInt_IRQn, -14),
    INTERRUPT(HardFault_IRQn, -13),    INTERRUPT(MemoryManagement_IRQn, -12),
    INTERRUPT(UsageFault_IRQn, -10),   INTERRUPT(SVCall_IRQn, -5),
    INTERRUPT(DebugMonitor_IRQn, -4),  INTERRUPT(PendSV_IRQn, -2),
    INTERRUPT(SysTick_IRQn, -1),       INTERRUPT(WUT_IRQn, 0),
    INTERRUPT(EINT0_IRQn, 1),          INTERRUPT(EINT7_IRQn, 8),
    INTERRUPT(WDT_IRQn, 9),            INTERRUPT(TIMER0_IRQn, 11),
    INTERRUPT(FLASH_IRQn, 16),         INTERRUPT(UART_IRQn, 17),
    INTERRUPT(SPI0_IRQn, 18),          INTERRUPT(I2CM_IRQn, 21),
    INTERRUPT(DMA_ERR_IRQn, 22),       INTERRUPT(DMA_I2CS_RX_IRQn, 28),
    INTERRUPT(DMA_DAC_IRQn, 31),       INTERRUPT(DMA_ADC0_IRQn, 32),
    INTERRUPT(DMA_SINC2_IRQn, 34),     INTERRUPT(PWM_TRIP_IRQn, 35),
    INTERRUPT(PWM_PAIR2_IRQn, 38),
};

TEST(RegisterMapInterrupts, NumbersMatchTheVectorTable) {
  for (const InterruptCase &i : kInterrupts) {
    EXPECT_EQ(i.number, i.expected) << i.name;
  }
}

TEST(RegisterMapInterrupts, EnableBitsFollowTheInterruptNumbers) {
  // The one-bit field of interrupt n sits in word n / 32 at bit n % 32.
  EXPECT_EQ(static_cast<std::uint32_t>(ISER0_UART), 1u << UART_IRQn);
  EXPECT_EQ(static_cast<std::uint32_t>(ISER0_UART_EN), 1u << UART_IRQn);
  EXPECT_EQ(static_cast<std::uint32_t>(ISER0_DMA_DAC), 1u << DMA_DAC_IRQn);
  EXPECT_EQ(static_cast<std::uint32_t>(ISER1_DMA_ADC0), 1u << (DMA_ADC0_IRQn - 32));
  EXPECT_EQ(static_cast<std::uint32_t>(ICER1_PWM_PAIR2), 1u << (PWM_PAIR2_IRQn - 32));
}

// ---------------------------------------------------------------------------
// Register and bit-band addresses
// ---------------------------------------------------------------------------

template <typename T>
std::uintptr_t AddressOf(T &lvalue) {
  return reinterpret_cast<std::uintptr_t>(&lvalue);
}

struct RegisterCase {
  const char *name;
  std::uintptr_t address;
  std::size_t width;
  std::uintptr_t expected_address;
  std::size_t expected_width;
};

#define REGISTER(lvalue, address, width) \
  {#lvalue, AddressOf(lvalue), sizeof(lvalue), address, width}

const RegisterCase kRegisters[] = {
    REGISTER(pKVX_CLKCTL->CLKCON0, 0x40002000, 2),
    REGISTER(pKVX_CLKCTL->CLKDIS, 0x4000202C, 2),
    REGISTER(pKVX_CLKCTL->XOSCCON, 0x40002410, 1),
    REGISTER(pKVX_CLKCTL->CLKSYSDIV, 0x40002444, 2),
    REGISTER(pKVX_WDT->T3CON, 0x40002588, 2),
    REGISTER(pKVX_WDT->T3CLRI, 0x4000258C, 2),
    REGISTER(pKVX_WDT->T3STA, 0x40002598, 2),
    REGISTER(pKVX_GP0->GPOEN, 0x40006004, 1),
    REGISTER(pKVX_GP1->GPCON, 0x40006030, 2),
    REGISTER(pKVX_GP1->GPIN, 0x40006044, 1),
    REGISTER(pKVX_GP2->GPCON, 0x40006060, 2),
    REGISTER(pKVX_GP2->GPTGL, 0x40006084, 1),
    REGISTER(pKVX_SPI0->SPISTA, 0x40004000, 2),
    REGISTER(pKVX_SPI0->SPIRX, 0x40004004, 1),
    REGISTER(pKVX_SPI0->SPITX, 0x40004008, 1),
    REGISTER(pKVX_SPI0->SPICNT, 0x40004018, 2),
    REGISTER(pKVX_SPI1->SPICON, 0x40004410, 2),
    REGISTER(pKVX_UART->COMTX, 0x40005000, 1),
    REGISTER(pKVX_UART->COMRX, 0x40005000, 1),
    REGISTER(pKVX_UART->COMIIR, 0x40005008, 1),
    REGISTER(pKVX_UART->COMLSR, 0x40005014, 1),
    REGISTER(pKVX_UART->COMFBR, 0x40005024, 2),
    REGISTER(pKVX_UART->COMDIV, 0x40005028, 2),
    REGISTER(pKVX_UART->COMCON, 0x40005030, 1),
    REGISTER(NVIC->ISER[0], 0xE000E100, 4),
    REGISTER(NVIC->ISER[1], 0xE000E104, 4),
    REGISTER(NVIC->ICER[0], 0xE000E180, 4),
    REGISTER(NVIC->IP[17], 0xE000E411, 1),
};

TEST(RegisterMapAddresses, MembersSitAtTheirHardwareAddressesAndWidths) {
  for (const RegisterCase &r : kRegisters) {
    EXPECT_EQ(r.address, r.expected_address)
        << r.name << " at " << Hex(r.address) << ", not " << Hex(r.expected_address);
    EXPECT_EQ(r.width, r.expected_width) << r.name;
  }
}

TEST(RegisterMapAddresses, GpioPortsDoNotOverlap) {
  EXPECT_LT(AddressOf(pKVX_GP0->GPTGL), AddressOf(pKVX_GP1->GPCON));
  EXPECT_LT(AddressOf(pKVX_GP1->GPTGL), AddressOf(pKVX_GP2->GPCON));
}

// The alias word of bit `bit` of the peripheral register at `address`.
constexpr std::uintptr_t BitBandAlias(std::uintptr_t address, unsigned bit) {
  return 0x42000000u + (address - 0x40000000u) * 32u + bit * 4u;
}

struct BitBandCase {
  const char *name;
  std::uintptr_t alias;
  std::uintptr_t expected;
};

#define BIT_BAND(word, expected) {#word, AddressOf(word), expected}

const BitBandCase kBitBandWords[] = {
    // Documented addresses
    BIT_BAND(T3CON_ENABLE_BBA, 0x4204B114),
    BIT_BAND(T3STA_CLRI_BBA, 0x4204B304),
    BIT_BAND(GP0OEN_OEN7_BBA, 0x420C009C),
    // The table's register addresses agree with the structure layout
    BIT_BAND(GP1SET_SET3_BBA, BitBandAlias(AddressOf(pKVX_GP1->GPSET), 3)),
    BIT_BAND(GP2OUT_OUT7_BBA, BitBandAlias(AddressOf(pKVX_GP2->GPOUT), 7)),
    BIT_BAND(GP0PUL_PUL0_BBA, BitBandAlias(AddressOf(pKVX_GP0->GPPUL), 0)),
    BIT_BAND(GP1OCE_OCE5_BBA, BitBandAlias(AddressOf(pKVX_GP1->GPOCE), 5)),
    BIT_BAND(SPI0CON_ENABLE_BBA, BitBandAlias(AddressOf(pKVX_SPI0->SPICON), 0)),
    BIT_BAND(SPI1STA_IRQ_BBA, BitBandAlias(AddressOf(pKVX_SPI1->SPISTA), 0)),
    BIT_BAND(SPI1DIV_BCRST_BBA, BitBandAlias(AddressOf(pKVX_SPI1->SPIDIV), 7)),
    BIT_BAND(SPI0DMA_IENRXDMA_BBA, BitBandAlias(AddressOf(pKVX_SPI0->SPIDMA), 2)),
    BIT_BAND(COMIEN_EDMAR_BBA, BitBandAlias(AddressOf(pKVX_UART->COMIEN), 5)),
    BIT_BAND(COMLCR_BRK_BBA, BitBandAlias(AddressOf(pKVX_UART->COMLCR), 6)),
    BIT_BAND(COMLSR_THRE_BBA, BitBandAlias(AddressOf(pKVX_UART->COMLSR), 5)),
    BIT_BAND(COMFBR_ENABLE_BBA, BitBandAlias(AddressOf(pKVX_UART->COMFBR), 15)),
    BIT_BAND(COMCON_DISABLE_BBA, BitBandAlias(AddressOf(pKVX_UART->COMCON), 0)),
    BIT_BAND(CLKDIS_DISADCCLK_BBA, BitBandAlias(AddressOf(pKVX_CLKCTL->CLKDIS), 9)),
    BIT_BAND(XOSCCON_DIV2_BBA, BitBandAlias(AddressOf(pKVX_CLKCTL->XOSCCON), 2)),
    BIT_BAND(CLKSYSDIV_DIV2EN_BBA, BitBandAlias(AddressOf(pKVX_CLKCTL->CLKSYSDIV), 0)),
    BIT_BAND(T3CON_MOD_BBA, BitBandAlias(AddressOf(pKVX_WDT->T3CON), 6)),
};

TEST(RegisterMapBitBand, AliasWordsAddressTheirRegisterBits) {
  for (const BitBandCase &b : kBitBandWords) {
    EXPECT_EQ(b.alias, b.expected) << b.name << " at " << Hex(b.alias) << ", not " << Hex(b.expected);
  }
}

TEST(RegisterMapBitBand, AliasWordsAreThirtyTwoBitVolatileLvalues) {
  EXPECT_TRUE((std::is_same_v<decltype(T3CON_ENABLE_BBA), volatile std::uint32_t &>));
}

// ---------------------------------------------------------------------------
// Naming scheme: which names each family defines and which it must not
// ---------------------------------------------------------------------------

#define SPELL(x) #x
#define EXPANSION(x) SPELL(x)

struct NameCase {
  const char *name;
  const char *expansion;  // the name itself when it is not a macro
  bool defined;
};

#define DEFINED(name) {#name, EXPANSION(name), true}
#define UNDEFINED(name) {#name, EXPANSION(name), false}

const NameCase kNames[] = {
    // Generic set of a multi-instance peripheral: masks, bits and settings...
    DEFINED(GPOEN_OEN3), DEFINED(GPOEN_OEN3_MSK), DEFINED(GPOEN_OEN3_OUT), DEFINED(GPOEN_OEN3_IN),
    DEFINED(SPICON_MOD_MSK), DEFINED(SPISTA_TXUR_CLR),
    // ...but no reset values and no bit-band words
    UNDEFINED(GPOEN_RVAL), UNDEFINED(SPICON_RVAL), UNDEFINED(GPOEN_OEN3_BBA),
    UNDEFINED(SPICON_ENABLE_BBA),
    // Pin functions differ per port: the generic GPCON set holds masks only
    DEFINED(GPCON_CON4_MSK), UNDEFINED(GPCON_CON4_GPIO), UNDEFINED(GPCON_CON4_SPI0MISO),
    // Registers without a generic set
    UNDEFINED(GPPUL_PUL0), UNDEFINED(GPPUL_PUL0_MSK), UNDEFINED(GPOCE_OCE0_EN),
    UNDEFINED(SPIRX_VALUE_MSK), UNDEFINED(SPICNT_VALUE_MSK),
    // Per-instance sets of every port and controller
    DEFINED(GP0CON_RVAL), DEFINED(GP2CON_RVAL), DEFINED(GP2OEN_OEN7_BBA), DEFINED(GP1SET_SET3_BBA),
    DEFINED(SPI0CON_MOD_TX1RX1), DEFINED(SPI1CON_MOD_TX1RX1), DEFINED(SPI1STA_CSERR_BBA),
    // Port 2 has pin functions for pins 0 to 4 only; a dash names nothing
    DEFINED(GP2CON_CON4_MSK), UNDEFINED(GP2CON_CON5_MSK), UNDEFINED(GP2CON_CON7_MSK),
    UNDEFINED(GP2CON_CON3_GPIO), DEFINED(GP2CON_CON3_SWCLK), UNDEFINED(GP0CON_CON0_I2CSCL),
    // A bit and a bit-band word exist for one-bit fields only
    UNDEFINED(GPCON_CON0), UNDEFINED(T3LD_VALUE), UNDEFINED(SPI0CON_MOD_BBA),
    UNDEFINED(COMLCR_WLS_BBA), UNDEFINED(T3LD_VALUE_BBA),
    // Single-instance peripherals have per-instance names only
    DEFINED(COMLCR_RVAL), DEFINED(COMLCR_BRK_BBA), DEFINED(T3CON_ENABLE_DIS), DEFINED(CLKCON0_RVAL),
    UNDEFINED(UARTLCR_BRK),
    // Status pairs end in CLR and SET, control pairs in DIS and EN
    DEFINED(COMIIR_NINT_SET), DEFINED(COMLSR_DR_CLR), DEFINED(T3STA_LD_SET), DEFINED(SPISTA_RX_SET),
    UNDEFINED(COMLSR_DR_EN), UNDEFINED(T3STA_LD_EN), DEFINED(COMLCR_BRK_DIS), UNDEFINED(COMLCR_BRK_SET),
    // Core registers: bits and settings named after each source, no bit-band words
    DEFINED(ISER0_UART_EN), DEFINED(ICER1_PWM_PAIR0_DIS), DEFINED(ISPR0_FLASH_SET),
    DEFINED(IABR1_DMA_SINC2_CLR), DEFINED(ISER0_RVAL), UNDEFINED(ISER0_UART_BBA),
    UNDEFINED(ISER1_UART), UNDEFINED(ICTR_INTLINESNUM_BBA), UNDEFINED(CCR_STKALIGN_BBA),
};

TEST(RegisterMapNaming, EachFamilyDefinesExactlyItsNames) {
  for (const NameCase &n : kNames) {
    const bool defined = std::strcmp(n.name, n.expansion) != 0;
    EXPECT_EQ(defined, n.defined) << n.name << " expands to " << n.expansion;
  }
}

// ---------------------------------------------------------------------------
// Field generator: it accepts a well-formed table and rejects faulty ones
// ---------------------------------------------------------------------------

struct TableCase {
  const char *what;
  const char *table;
  bool accepted;
};

const TableCase kTables[] = {
    {"well_formed",
     "peripheral\tPX\tPX0 PX1\t0x40000000 0x40000040\tPort\n"
     "register\tPXCON\tall\t16\trw\tPX0CON PX1CON\t0x40000000 0x40000040\t0x0 0x5\n"
     "field\tMODE\t3:2\tOFF - ON\t*\n"
     "field\tGO\t0\tDIS EN\t*\n"
     "field\tBUSY\t1\tCLR SET\t*\tro\n"
     "register\t-\t-\t8\tro w1c\tPX0STA PX1STA\t0x40000004 0x40000044\t0x0 0x0\n",
     true},
    {"unknown_access",
     "register\t-\t-\t16\trx\tRG\t0x40000000\t0x0\n",
     false},
    {"access_per_instance_miscounted",
     "register\t-\t-\t16\trw ro\tRA RB RC\t0x40000000 0x40000004 0x40000008\t0x0 0x0 0x0\n",
     false},
    {"register_below_its_peripheral",
     "peripheral\t-\tPX\t0x40000010\tPort\n"
     "register\t-\t-\t16\trw\tRG\t0x40000000\t0x0\n",
     false},
    {"one_register_for_two_peripherals",
     "peripheral\tPX\tPX0 PX1\t0x40000000 0x40000040\tPort\n"
     "register\t-\t-\t16\trw\tPX0CON\t0x40000000\t0x0\n",
     false},
    {"overlapping_fields",
     "register\t-\t-\t16\trw\tRG\t0x40000000\t0x0\n"
     "field\tA\t3:0\t-\t*\n"
     "field\tB\t3\tDIS EN\t*\n",
     false},
    {"field_beyond_register",
     "register\t-\t-\t8\trw\tRG\t0x40000000\t0x0\n"
     "field\tA\t8\tDIS EN\t*\n",
     false},
    {"setting_wider_than_field",
     "register\t-\t-\t16\trw\tRG\t0x40000000\t0x0\n"
     "field\tA\t1:0\tX=4\t*\n",
     false},
    {"misaligned_address",
     "register\t-\t-\t16\trw\tRG\t0x40000001\t0x0\n",
     false},
    {"reset_value_beyond_width",
     "register\t-\t-\t8\trw\tRG\t0x40000000\t0x100\n",
     false},
    {"generic_settings_differ",
     "register\tPXCON\tall\t16\trw\tPX0CON PX1CON\t0x40000000 0x40000040\t0x0 0x0\n"
     "field\tA\t0\tDIS EN\tPX0CON\n"
     "field\tA\t0\tCLR SET\tPX1CON\n",
     false},
    {"name_defined_twice",
     "register\t-\t-\t16\trw\tRG\t0x40000000\t0x0\n"
     "register\t-\t-\t16\trw\tRG\t0x40000004\t0x0\n",
     false},
    {"unknown_instance",
     "register\t-\t-\t16\trw\tRG\t0x40000000\t0x0\n"
     "field\tA\t0\tDIS EN\tRX\n",
     false},
};

void PrintTo(const TableCase &c, std::ostream *os) { *os << c.what; }

// The generator's exit status for a table it rejects.
constexpr int kTableFault = 3;

class RegisterMapGenerator : public ::testing::TestWithParam<TableCase> {};

TEST_P(RegisterMapGenerator, ChecksTheTable) {
  const TableCase &c = GetParam();
  const std::string base = ::testing::TempDir() + "orlix_fields_" + c.what;
  const std::string table = base + ".tsv";
  const std::string header = base + ".h";
  std::ofstream(table) << c.table;
  std::remove(header.c_str());

  const std::string command = std::string("\"") + ORLIX_PYTHON + "\" \"" + ORLIX_FIELDS_GENERATOR +
                              "\" \"" + table + "\" \"" + header + "\" 2>/dev/null";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << command;
  EXPECT_EQ(WEXITSTATUS(status), c.accepted ? 0 : kTableFault) << command;
  EXPECT_EQ(std::ifstream(header).good(), c.accepted) << "header written only for a sound table";
}

INSTANTIATE_TEST_SUITE_P(Tables, RegisterMapGenerator, ::testing::ValuesIn(kTables),
                         [](const ::testing::TestParamInfo<TableCase> &info) {
                           return std::string(info.param.what);
                         });

}  // namespace
