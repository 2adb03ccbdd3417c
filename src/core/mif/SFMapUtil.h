#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelmora {

/// The one-byte type code of an output column; codes outside 0..4 are carried as they are.
enum TSFFieldType : std::uint8_t {
  sfChar = 0,
  sfInteger = 1,
  sfFloat = 2,
  sfDate = 3,
  sfLogical = 4,
};

/// One column declaration of the output table.
struct TSFColumn {
  std::string Name;                 ///< code page 932 bytes, written as held
  TSFFieldType FieldType = sfChar;  ///< the type code
  std::int32_t Width = 0;           ///< written for sfChar only
};

/// The output table's columns, in declaration order; also the order of every MID row.
using TSFColumns = std::vector<TSFColumn>;

}  // namespace pelmora
