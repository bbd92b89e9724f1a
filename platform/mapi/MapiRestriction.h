#pragma once
// Inside the session layer of the message-store stand-in: a table's
// restriction evaluated against one row of properties. Not for callers
// outside platform/mapi.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/mapi/MapiStorage.h"
#include "platform/mapi/MapiTypes.h"

namespace mapi {

struct SessionCore;

namespace detail {

// A restriction with its properties resolved to store ids once per table open.
struct RNode {
  const Restriction* r = nullptr;
  std::optional<uint16_t> id;
  std::vector<RNode> kids;
};

// Resolves the restriction's properties against the session (a Not needs
// exactly one child: MAPI_E_INVALID_PARAMETER otherwise).
RNode resolveTree(SessionCore& s, const Restriction& r);
// Whether the row passes; an absent property fails every test but Not.
bool evaluate(const RNode& n, const PropMap& row);

}  // namespace detail
}  // namespace mapi
