#pragma once

#include <cstdint>
#include <string>

#include "conversion.h"

namespace pelmora::bench {

/// A window that does nothing: a run reporting to it costs what the core costs.
class TNullWindow : public IConversionWindow {
public:
  void BeginWait() override {}
  void ShowProgress(std::int64_t) override {}
  void StepProgress() override {}
  void RepaintWindow() override {}
  void HideProgress() override {}
  void EndWait() override {}
  void ShowCompletion(const std::string&) override {}
  void ProcessPendingMessages() override {}
};

}  // namespace pelmora::bench
