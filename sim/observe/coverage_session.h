// Coverage gathered over many boards in one process (a test suite's runs),
// one accumulator per image, written as one lcov tracefile with a test name
// per image ("TN:Tesmar8test"), which lcov and genhtml merge by source file.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "board/board.h"
#include "observe/coverage.h"
#include "observe/source_map.h"
#include "board/run_observer.h"

namespace orlix::sim {

class CoverageSession {
 public:
  // While a Recording lives, the board's core counts into the session.
  class Recording final : public RunObserver {
   public:
    Recording(Board& board, Coverage& coverage);
    ~Recording() override;
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;
    void retired(const RetiredInstruction& r, const arm::Armv7mCpu& cpu) override;
    void exception(const ExceptionNote& e, const arm::Armv7mCpu& cpu) override;

   private:
    Board& board_;
    Coverage& coverage_;
    SkippedPassFinder passes_;
  };

  // Null when the image has no line table (nothing to count).
  std::unique_ptr<Recording> record(Board& board);
  // Empty, or one line saying why the file could not be written.
  std::string write(const std::string& path) const;

 private:
  struct Image {
    SourceMap map;
    std::unique_ptr<Coverage> coverage;
  };
  std::map<std::string, Image> images_;  // by path
};

}  // namespace orlix::sim
