#include "cmd/qr_code.h"

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace cmd {

namespace {

// The light margin a reader needs to find the code, in modules.
constexpr int kQuietZone = 4;

// Black on bright white, so the code is the same whatever the terminal's
// own colours are.
constexpr char kColours[] = "\x1b[30;107m";
constexpr char kReset[] = "\x1b[0m";

}  // namespace

base::Status EncodeQrCode(const std::string& text, QrCode* code) {
  const std::unique_ptr<QRcode, decltype(&QRcode_free)> encoded(
      QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M), &QRcode_free);
  if (!encoded) {
    return base::Status::Error("drawing the QR code: " + std::string(std::strerror(errno)), errno);
  }
  code->width = encoded->width;
  code->dark.assign(static_cast<size_t>(encoded->width) * encoded->width, false);
  // Bit 0 of each byte is the module's colour; the others say what it is part of.
  for (size_t i = 0; i < code->dark.size(); ++i) code->dark[i] = (encoded->data[i] & 1) != 0;
  return base::OkStatus();
}

std::string DrawQrCode(const QrCode& code) {
  const int size = code.width + 2 * kQuietZone;
  const auto dark = [&](int x, int y) {
    x -= kQuietZone;
    y -= kQuietZone;
    return x >= 0 && y >= 0 && x < code.width && y < code.width && code.Dark(x, y);
  };
  std::string drawn;
  for (int y = 0; y < size; y += 2) {
    drawn += kColours;
    for (int x = 0; x < size; ++x) {
      const bool top = dark(x, y);
      const bool bottom = dark(x, y + 1);  // past the last row: quiet zone
      drawn += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
    }
    drawn += kReset;
    drawn += '\n';
  }
  return drawn;
}

}  // namespace cmd
