// The clipboard facility of the desktop layer, on wxClipboard.
#include <wx/wx.h>
#include <wx/clipbrd.h>

#include "desktop/application.hpp"

namespace zarn::desktop {

namespace {

class WxClipboard final : public Clipboard {
 public:
  Result<void> write_text(const std::string& text) override {
    if (!wxTheClipboard || !wxTheClipboard->Open()) return fail("the clipboard could not be opened");
    const bool ok = wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(text)));
    wxTheClipboard->Close();
    if (!ok) return fail("the text could not be put on the clipboard");
    return {};
  }
};

}  // namespace

std::unique_ptr<Clipboard> make_clipboard() { return std::make_unique<WxClipboard>(); }

}  // namespace zarn::desktop
