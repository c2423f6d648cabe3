#pragma once
#include <string_view>

namespace sorvel {

// The bytes of an embedded file from assets/, by file name; empty when unknown.
std::string_view asset(std::string_view name);

}
