#pragma once
// Applying one local query's result to the tray icon, whatever the icon is.
#include <functional>

#include "agents_result.h"
#include "tray_pictures.h"
#include "tray_state.h"

namespace vantrel::shell {

using StatusPictureDecoder = std::function<DecodedStatusPicture(vantrel::Health)>;

// Sets the level's picture, then the tooltip, on the icon stored in `state`;
// does nothing while no icon is stored. A picture that does not decode is
// reported on standard error and leaves the old picture; the tooltip still
// follows the result.
void update_tray(TrayState& state, const vantrel::AgentsResult& result,
                 const StatusPictureDecoder& decode = decode_status_picture);

}  // namespace vantrel::shell
