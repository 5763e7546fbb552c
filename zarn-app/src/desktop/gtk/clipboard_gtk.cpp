// The clipboard facility on GTK: text on the CLIPBOARD selection, which this
// process serves until another program takes it (or this one ends).
#include <gtk/gtk.h>

#include "desktop/application.hpp"

namespace zarn::desktop {

namespace {

class GtkTextClipboard final : public Clipboard {
 public:
  // UI thread: the page's commands run there.
  Result<void> write_text(const std::string& text) override {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!clipboard) return fail("the clipboard could not be opened");
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    return {};
  }
};

}  // namespace

std::unique_ptr<Clipboard> make_clipboard() { return std::make_unique<GtkTextClipboard>(); }

}  // namespace zarn::desktop
