#pragma once
// Status pictures as icons for the notification area, at the size the shell
// asks for (SM_CXSMICON at the DPI of the taskbar's monitor): the picture
// drawn at exactly that size when there is one, else the next larger one
// scaled down with WIC (CreateIconFromResourceEx asked for another size than
// a PNG's own gives wrong colours on some systems). UI thread, COM
// initialised.
#include <windows.h>

#include "tray_state.h"

namespace vantrel::shell {

// The caller destroys the icon (DestroyIcon); nullptr on failure.
HICON icon_from_picture(const StatusPicture& picture, int size);

}  // namespace vantrel::shell
