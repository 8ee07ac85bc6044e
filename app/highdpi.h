// High-DPI screens: the whole window scales as one, images at the screen's resolution.
#pragma once

// Call before the QApplication is made.
void enableHighDpiScaling();
