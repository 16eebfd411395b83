#pragma once
// What every window of the GTK dialogs shares: the table of GTK's calls once GTK is started,
// texts in UTF-8, signal handlers, the caption's buttons, the clipboard kept after the program,
// and showing and closing a window.

#include <cstdint>
#include <string>

#include "gtk_calls.h"

/// The table of GTK's calls: set once GTK is loaded and started (OpenGtkBackend), null before.
extern const GtkCalls* gtk;

/// Loads and starts GTK once and sets gtk; false when GTK cannot be loaded or no display can
/// be opened.
bool StartGtk();

/// The style class of the program's windows, which the dialogs' style sheet trims.
inline constexpr char kDialogClass[] = "velmora-dialog";

/// A text of the locale's character set in UTF-8, which GTK takes. Bytes that do not convert
/// (a file name that is not valid in the locale) are shown as replacement characters.
std::string ToUtf8(const char* text);

gulong Connect(gpointer instance, const char* signal, GCallback handler, gpointer data,
               GConnectFlags flags = static_cast<GConnectFlags>(0));

/// Offers in the window's caption what its styles (WS_*) offer, once the window is realised.
void LimitCaption(GtkWidget* window, std::uint32_t style);

/// The handler of a "copy-clipboard" signal: what was copied is kept for the desktop's
/// clipboard manager when the window closes.
void OnCopied(GtkWidget*, gpointer);

/// Shows a window built and realised, then waits until it is on the screen.
void ShowAndWaitForMap(GtkWidget* window);

/// Destroys the window, hands what was copied to the clipboard manager, and waits until the
/// window is gone from the screen.
void CloseWindow(GtkWidget* window);
