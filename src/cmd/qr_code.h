#pragma once

#include <string>
#include <vector>

#include "base/status.h"

namespace cmd {

// A QR code's modules: `width` rows of `width`, row by row, true for dark.
struct QrCode {
  int width = 0;
  std::vector<bool> dark;

  bool Dark(int x, int y) const { return dark[static_cast<size_t>(y * width + x)]; }
};

// `text` as a QR code of the smallest version that holds it, at error
// correction level M, its bytes taken as they are (a URL's case kept).
base::Status EncodeQrCode(const std::string& text, QrCode* code);

// The code as lines of terminal text, two module rows to a line (the half
// blocks "▀", "▄", "█" and a space), inside a quiet zone of four light
// modules. Each line sets black on white itself and resets it at its end, so
// that the code scans the same on a dark terminal as on a light one.
std::string DrawQrCode(const QrCode& code);

}  // namespace cmd
