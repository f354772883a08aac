"""The texts the program shows on its card (and logs) that the end-to-end suites look
for, written once for both programs' suites."""

READY = "Ready (hotkey: ALT+S)"
NO_HOTKEY = "Ready (no hotkey registered)"
COMPLETE = "Capture complete. Path copied."
LEFT_AS_SET = "Capture complete. Path not copied: the clipboard was left as you set it."
TIMEOUT_TEXT = "snip canceled or clipboard image not detected before timeout"
NO_PICTURE = "no picture on the clipboard"
NO_WEBVIEW = "HUD page unavailable: Microsoft Edge WebView2 Runtime not found (0x80070002)"
