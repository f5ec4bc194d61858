// Where the board maps each block, held against the firmware's register map:
// a value written through a model reads back at the map's address of that
// register. The model tests check the offsets inside each block against the
// same map; this checks the bases.
#include <gtest/gtest.h>

#include <string>

#include "board/board.h"

#include "Orlix.h"  // C macros: after the simulator's headers

namespace orlix::sim {
namespace {

TEST(BoardMap, EveryModelAnswersAtItsBaseInTheFirmwaresMap) {
  auto loaded = Board::load(std::string(ORLIX_IMAGE_DIR) + "/Tesmar8test.elf");
  auto* held = std::get_if<std::unique_ptr<Board>>(&loaded);
  ASSERT_NE(held, nullptr) << std::get<std::string>(loaded);
  Board& board = **held;
  const struct {
    MmioDevice& model;
    std::uint32_t base, offset;
    unsigned width;
    std::uint32_t value;  // differs between instances of one block
  } cases[] = {
      {board.clock_control(), KVX_CLKCTL_ADDR, offsetof(KVX_CLKCTL_TypeDef, CLKCON1), 2,
       CLKCON1_UARTCD_DIV2 | CLKCON1_SPI0CD_DIV4},
      {board.watchdog(), KVX_WDT_ADDR, offsetof(KVX_WDT_TypeDef, T3LD), 2, 0x1234},
      {board.gpio(0), KVX_GP0_ADDR, offsetof(KVX_GPIO_TypeDef, GPOUT), 1, BIT0},
      {board.gpio(1), KVX_GP1_ADDR, offsetof(KVX_GPIO_TypeDef, GPOUT), 1, BIT1},
      {board.gpio(2), KVX_GP2_ADDR, offsetof(KVX_GPIO_TypeDef, GPOUT), 1, BIT2},
      {board.spi(0), KVX_SPI0_ADDR, offsetof(KVX_SPI_TypeDef, SPIDIV), 2, 5},
      {board.spi(1), KVX_SPI1_ADDR, offsetof(KVX_SPI_TypeDef, SPIDIV), 2, 6},
      {board.uart(), KVX_UART_ADDR, offsetof(KVX_UART_TypeDef, COMDIV), 2, 0x1234},
  };
  for (const auto& c : cases) {
    c.model.bus_write(c.offset, c.width, c.value);
    EXPECT_EQ(board.peek(c.base + c.offset, c.width), c.value)
        << c.model.register_name(c.offset) << " at 0x" << std::hex << c.base + c.offset;
  }
  EXPECT_TRUE(board.errors().empty());
}

}  // namespace
}  // namespace orlix::sim
