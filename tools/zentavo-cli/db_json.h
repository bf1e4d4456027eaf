#pragma once
// The channel database as JSON, in the form `db dump` prints and `db load` reads.

#include <nlohmann/json.hpp>

#include "database/records.h"

namespace zcli {

// Every stored field of the tree, written as the player saves it.
nlohmann::json DatabaseToJson(const database::CReceiverAttr& receiver);

}  // namespace zcli
