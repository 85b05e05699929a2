#include "main_window.h"

#import <AppKit/AppKit.h>

namespace qvo {

void applyOverlayTitleBar(QWidget* window)
{
    NSView* view = reinterpret_cast<NSView*>(window->winId());
    NSWindow* nsWindow = [view window];
    if (!nsWindow)
        return;
    nsWindow.titleVisibility = NSWindowTitleHidden;
    nsWindow.titlebarAppearsTransparent = YES;
    nsWindow.styleMask |= NSWindowStyleMaskFullSizeContentView;
}

} // namespace qvo
