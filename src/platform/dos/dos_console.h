// The console seam on MS-DOS: handles 0 and 1 through INT 21h, the display through the
// BIOS video services, the time from the BIOS tick count.
#pragma once

#include <cstdint>

#include "console/console.h"

namespace zephron {

class DosConsole final : public Console {
 public:
  DosConsole() = default;
  DosConsole(const DosConsole&) = delete;
  DosConsole& operator=(const DosConsole&) = delete;

  bool StdinIsConsole() override;
  bool StdoutIsConsole() override;
  void IgnoreBreak() override;
  void RestoreBreak() override;
  bool ClearDisplay() override;
  void RestoreDisplay() override;
  bool BeginKeyWait() override;
  void EndKeyWait() override;
  void Sleep(std::uint32_t ms) override;
  void DiscardInput() override;
  bool ReadKey(std::uint32_t ms) override;
  bool InputArrives(std::uint32_t ms) override;
  std::uint32_t NowMs() override;
  void Write(std::string_view bytes) override;

 private:
  // Break checking and the two break vectors as found.
  bool break_saved_ = false;
  std::uint8_t break_setting_ = 0;
  std::uint32_t vector_23_ = 0;
  std::uint32_t vector_1b_ = 0;
  // The display as found.
  bool display_taken_ = false;
  std::uint8_t mode_ = 0;
  bool mode_switched_ = false;
  std::uint16_t cursor_shape_ = 0;
  // The tick count, carried over midnight.
  bool clock_started_ = false;
  std::uint32_t last_tick_ = 0;
  std::uint32_t ticks_ = 0;
};

}  // namespace zephron
