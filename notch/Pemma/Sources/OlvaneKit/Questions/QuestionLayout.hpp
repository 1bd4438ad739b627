#pragma once
// The island height that the question card on show needs: its question's
// estimated card height while a question is pending, none otherwise. Every
// assignment of `AppState.pendingQuestion` keeps it; the island's size reads
// it for the question screen. Main thread only.

#include <optional>

namespace pemma {

struct QuestionLayout {
  static inline std::optional<double> height;
};

}  // namespace pemma
