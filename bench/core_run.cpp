// One run of the core as the window makes it (128-byte buffers unless told otherwise), with
// a window that does nothing: what the window's run costs without drawing.
//
//   pelmora_bench_core SOURCE DEST [ZONE|latlong] [BUFFER_BYTES]

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "NullWindow.h"
#include "conversion.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: pelmora_bench_core SOURCE DEST [ZONE|latlong] [BUFFER_BYTES]\n", stderr);
    return 2;
  }
  const std::string mode = argc > 3 ? argv[3] : "latlong";
  pelmora::TRunOptions options;
  if (argc > 4) options.bufferSize = std::strtoull(argv[4], nullptr, 10);
  pelmora::bench::TNullWindow window;
  try {
    pelmora::RunConversion(argv[1], argv[2], mode == "latlong" ? pelmora::cmLatLong : pelmora::cmPlane,
                           mode == "latlong" ? 0 : std::atoi(mode.c_str()), window, options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
