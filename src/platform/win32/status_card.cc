/*
 * Builds a status panel from nine STATIC child controls of the HUD window and from rounded boxes
 * painted on that window behind them. create makes the controls, places them and gives them their
 * first texts; afterwards render and set_notice write new text into the controls, and
 * show_lower_rows decides whether the error or the notice takes the space below the path. The
 * window's messages come in through handle, which paints the boxes, hands out text colours and
 * passes owner-drawn controls on to draw. draw reads its text back from the control, so the window
 * text is what gets drawn. visible_, error_shown_ and phase_key_ carry the state between an update
 * and the next paint.
 */
#include "platform/win32/status_card.h"

#include <windowsx.h>

#include <algorithm>
#include <vector>

#include "core/page/shell_description.h"
#include "platform/win32/system_error.h"
#include "platform/win32/wide.h"

namespace tovik::win32 {
namespace {

// Gives DeleteObject a signature in terms of HFONT, so that Owned can take it as the deleter for
// this handle type.
inline void delete_font(HFONT font) { ::DeleteObject(font); }
using UniqueFont = Owned<HFONT, delete_font>;

// The page's colours (its stylesheet), blended over the card where they are
// translucent there.
constexpr RgbColour kPage = rgb_colour(kPageBackground);
constexpr COLORREF kBackground = RGB(kPage.red, kPage.green, kPage.blue);
// The fills are used twice: paint fills the boxes with them, and handle and draw put the same
// colour behind the text. A fill changed in one place alone would make the controls stand out as
// rectangles against their box.
constexpr COLORREF kCard = RGB(0x16, 0x1b, 0x22);
constexpr COLORREF kCardBorder = RGB(0x36, 0x3b, 0x42);
constexpr COLORREF kPathBox = RGB(0x1c, 0x21, 0x28);
constexpr COLORREF kPathBorder = RGB(0x33, 0x37, 0x3e);
constexpr COLORREF kErrorBox = RGB(0x24, 0x26, 0x23);
constexpr COLORREF kErrorBorder = RGB(0x46, 0x43, 0x32);
constexpr COLORREF kMuted = RGB(0x8a, 0x93, 0xa8);
constexpr COLORREF kMessage = RGB(0xdb, 0xe4, 0xf4);
constexpr COLORREF kPath = RGB(0xef, 0xf3, 0xfb);
constexpr COLORREF kPathLabel = RGB(0x9a, 0xa5, 0xba);
constexpr COLORREF kErrorLabel = RGB(0xd4, 0xc4, 0x9a);
constexpr COLORREF kErrorText = RGB(0xdd, 0xd5, 0xbf);

// Takes the phase key, not the displayed phase text. A key that is not listed, "idle" among them,
// gets the last colour.
COLORREF dot_colour(const std::string& phase) {
  if (phase == "error") return RGB(0xd4, 0xa9, 0x42);
  if (phase == "snipping" || phase == "saving") return RGB(0x3b, 0x82, 0xf6);
  return RGB(0x22, 0xc5, 0x5e);
}

// One control's id, its rectangle in logical pixels and the static styles it adds to WS_CHILD and
// WS_VISIBLE. hud_.px turns the numbers into device pixels at layout time.
struct Place {
  CardControl id;
  int x, y, width, height;
  DWORD style;
};

// SS_NOPREFIX keeps an & in the text as an ordinary character; a static control would otherwise
// swallow it and underline the next one.
constexpr DWORD kLine = SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS;
// Drawn by the card (WM_DRAWITEM): the path shortened in its middle, the error and the
// notice wrapped over their lines. Their window text stays whole, for screen readers.
// The error's box starts at its label, whose corner it leaves to it, and its first
// line runs beside the label.
constexpr DWORD kDrawn = SS_OWNERDRAW;

// Where the error's first line starts: after its label.
constexpr int kErrorIndent = 40;
constexpr int kLabelHeight = 13;
// The error box ends at the card's foot: while an error is shown, it has the notice's
// lines too (the notice says what the card said before the error, and comes back).
constexpr int kErrorBottom = 148;

// Logical pixels on the 320x156 card.
constexpr std::array<Place, 9> kPlaces{{
    {CardControl::Title, 14, 10, 120, 12, kLine},
    {CardControl::Version, 190, 10, 116, 12, SS_RIGHT | SS_NOPREFIX},
    {CardControl::Phase, 28, 25, 58, 16, kLine},
    {CardControl::Message, 86, 25, 222, 16, kLine},
    {CardControl::PathLabel, 18, 49, 150, 12, kLine},
    {CardControl::Path, 18, 62, 286, 15, kDrawn},
    {CardControl::ErrorLabel, 18, 90, 38, kLabelHeight, kLine},
    {CardControl::Error, 18, 90, 286, kErrorBottom - 3 - 90, kDrawn},
    {CardControl::Notice, 14, 121, 294, 28, kDrawn},
}};

// Boxes that paint draws on the HUD window itself, in the same logical pixels as kPlaces. They
// have to enclose their controls: the path box spans y 45 to 81, around the label at 49 and the
// path, which ends at 62 + 15 = 77. Moving a row means moving its box too.
constexpr RECT kCardRect{4, 4, 316, 152};
constexpr RECT kPathRect{10, 45, 310, 81};
constexpr int kErrorTop = 85;

// Maps a control id to its slot in controls_: Title, 101, gives 0 and Notice, 109, gives 8, the
// last of the nine. The ids must therefore stay consecutive from 101.
std::size_t index_of(CardControl id) { return static_cast<std::size_t>(id) - 101; }

void set_text(HWND control, const std::string& text) {
  // Text that cannot be widened is shown as a single replacement character rather than leaving the
  // previous text standing.
  const std::wstring wide = widen(text).value_or(L"\uFFFD");
  ::SetWindowTextW(control, wide.c_str());
}

std::wstring window_text(HWND control) {
  // The extra character is room for the terminator that GetWindowTextW writes. Its return value
  // leaves the terminator out, so the resize trims it again: "abc" needs a buffer of 4 and ends
  // with length 3. An empty or failed read gives an empty string.
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      ::GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  return text;
}

}  // namespace

struct StatusCard::Font {
  UniqueFont title, text, strong, mono, small;
};

StatusCard::StatusCard(HudWindow& hud) : hud_(hud), fonts_(std::make_unique<Font>()) {}

// Destroying the HUD window destroys its children as well, so a handle may already be dead here,
// which IsWindow tests. Null entries occur when create stopped partway.
StatusCard::~StatusCard() {
  for (HWND control : controls_) {
    if (control && ::IsWindow(control)) ::DestroyWindow(control);
  }
}

std::expected<std::unique_ptr<StatusCard>, std::string> StatusCard::create(
    HudWindow& hud, const std::string& version) {
  // Held by the unique_ptr from the start, so that an early return below runs the destructor and
  // removes the controls made so far.
  std::unique_ptr<StatusCard> card(new StatusCard(hud));
  // Every control must exist before layout and the texts that follow, since those address them by
  // id. They are created with zero size because layout gives them their real place.
  for (const Place& place : kPlaces) {
    const HWND control =
        ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | place.style, 0, 0, 0, 0,
                          hud.handle(), reinterpret_cast<HMENU>(static_cast<INT_PTR>(place.id)),
                          ::GetModuleHandleW(nullptr), nullptr);
    if (!control) return std::unexpected(last_error_message());
    card->controls_[index_of(place.id)] = control;
  }
  card->layout();
  set_text(card->control(CardControl::Title), "TOVIK");
  set_text(card->control(CardControl::Version), "v" + version);
  set_text(card->control(CardControl::PathLabel), "LAST PATH");
  set_text(card->control(CardControl::ErrorLabel), "Error");
  card->render(CardText{.phase = "Idle",
                        .message = "Ready",
                        .path = "-",
                        .error = "-",
                        .error_shown = false,
                        .phase_key = "idle"});
  card->set_notice("");
  return card;
}

HWND StatusCard::control(CardControl id) const { return controls_[index_of(id)]; }

void StatusCard::make_fonts() {
  // The negative height asks CreateFontW for a character height; a positive one would be taken as
  // the cell height, which includes the internal leading, and give smaller letters.
  const auto font = [this](double size, int weight, const wchar_t* face) {
    return UniqueFont(::CreateFontW(-hud_.px(size), 0, 0, 0, weight, FALSE, FALSE, FALSE,
                                    DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                    CLEARTYPE_QUALITY, DEFAULT_PITCH, face));
  };
  fonts_->title = font(9, FW_SEMIBOLD, L"Segoe UI");
  fonts_->text = font(11.5, FW_NORMAL, L"Segoe UI");
  fonts_->strong = font(11.5, FW_SEMIBOLD, L"Segoe UI");
  fonts_->mono = font(10.5, FW_NORMAL, L"Consolas");
  fonts_->small = font(9.5, FW_NORMAL, L"Segoe UI");
  const auto use = [this](CardControl id, const UniqueFont& f) {
    ::SendMessageW(control(id), WM_SETFONT, reinterpret_cast<WPARAM>(f.get()), FALSE);
  };
  use(CardControl::Title, fonts_->title);
  use(CardControl::Version, fonts_->title);
  use(CardControl::Phase, fonts_->strong);
  use(CardControl::Message, fonts_->text);
  use(CardControl::PathLabel, fonts_->title);
  use(CardControl::Path, fonts_->mono);
  use(CardControl::ErrorLabel, fonts_->strong);
  use(CardControl::Error, fonts_->mono);
  use(CardControl::Notice, fonts_->small);
}

void StatusCard::layout() {
  // px(100) serves as a fingerprint of the current scale, so a plain size change keeps the fonts
  // and a new DPI makes them again. font_scale_ starts at 0, which makes the first layout create
  // them.
  if (font_scale_ != hud_.px(100)) {
    font_scale_ = hud_.px(100);
    make_fonts();
  }
  for (const Place& place : kPlaces) {
    ::MoveWindow(control(place.id), hud_.px(place.x), hud_.px(place.y), hud_.px(place.width),
                 hud_.px(place.height), FALSE);
  }
  ::InvalidateRect(hud_.handle(), nullptr, TRUE);
}

// Stores the whole snapshot before anything is redrawn: error_shown_ has to be set before
// show_lower_rows reads it, while phase_key_ waits for the next paint, which colours the dot by
// it.
void StatusCard::render(const CardText& text) {
  set_text(control(CardControl::Phase), text.phase);
  set_text(control(CardControl::Message), text.message);
  set_text(control(CardControl::Path), text.path);
  set_text(control(CardControl::Error), text.error);
  phase_key_ = text.phase_key;
  error_shown_ = text.error_shown;
  show_lower_rows();
  // An owner-drawn control whose text changed is not drawn again by itself.
  for (const CardControl id : {CardControl::Path, CardControl::Error, CardControl::Notice}) {
    ::InvalidateRect(control(id), nullptr, TRUE);
  }
  ::InvalidateRect(hud_.handle(), nullptr, TRUE);
}

void StatusCard::set_notice(const std::string& notice) {
  // The text goes in first because show_lower_rows judges by the control's text length whether
  // there is a notice to show.
  set_text(control(CardControl::Notice), notice);
  show_lower_rows();
}

// The error, or else the notice when there is one, below the path.
void StatusCard::show_lower_rows() {
  // SW_SHOWNA shows a control without activating it, so a status update does not take the focus.
  const int error = visible_ && error_shown_ ? SW_SHOWNA : SW_HIDE;
  ::ShowWindow(control(CardControl::ErrorLabel), error);
  ::ShowWindow(control(CardControl::Error), error);
  const bool notice = ::GetWindowTextLengthW(control(CardControl::Notice)) > 0;
  ::ShowWindow(control(CardControl::Notice),
               visible_ && notice && !error_shown_ ? SW_SHOWNA : SW_HIDE);
}

// Paints one owner-drawn control: background first, then the path on one line, or the error or
// notice wrapped over as many lines as fit. The colours and font set up first are the notice's;
// the path and the error replace them.
void StatusCard::draw(const DRAWITEMSTRUCT& item) {
  const auto id = static_cast<CardControl>(item.CtlID);
  const HDC dc = item.hDC;
  const RECT& area = item.rcItem;
  COLORREF colour = kMuted, under = kCard;
  HFONT font = fonts_->small.get();
  if (id == CardControl::Path) colour = kPath, under = kPathBox, font = fonts_->mono.get();
  if (id == CardControl::Error) colour = kErrorText, under = kErrorBox, font = fonts_->mono.get();
  if (id == CardControl::Error) {
    // The label's own corner, whichever of the two paints last.
    ::ExcludeClipRect(dc, area.left, area.top, area.left + hud_.px(kErrorIndent),
                      area.top + hud_.px(kLabelHeight));
  }
  ::SetDCBrushColor(dc, under);
  ::FillRect(dc, &area, static_cast<HBRUSH>(::GetStockObject(DC_BRUSH)));
  const std::wstring wide = window_text(item.hwndItem);
  const std::string text = narrow_lossy(wide);
  if (text.empty()) return;

  // The font must be selected before measure is used or the metrics are read, because both answer
  // for the font currently in the device context. The old one goes back at the end, since fonts_
  // owns this one.
  const HGDIOBJ old_font = ::SelectObject(dc, font);
  ::SetTextColor(dc, colour);
  ::SetBkMode(dc, TRANSPARENT);
  // shorten_path and wrap_text work on UTF-8, so each piece they try is widened here and measured
  // in device pixels, the unit width is in.
  const TextWidth measure = [dc](std::string_view utf8) {
    const std::wstring part = widen(utf8).value_or(L"\uFFFD");
    SIZE size{};
    ::GetTextExtentPoint32W(dc, part.c_str(), static_cast<int>(part.size()), &size);
    return static_cast<int>(size.cx);
  };
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(dc, &metrics);
  // At least 1, as the row count below divides by it.
  const int line_height = std::max<int>(1, metrics.tmHeight);
  const int width = area.right - area.left;
  std::vector<std::string> lines;
  int indent = 0;
  if (id == CardControl::Path) {
    lines.push_back(shorten_path(text, width, measure));
  } else {
    if (id == CardControl::Error) indent = hud_.px(kErrorIndent);
    // Whole lines only: an area 55 pixels high with lines of 13 gives 4 rows. An area lower than
    // one line still gets one row, which ETO_CLIPPED cuts at the edge.
    const int rows = std::max(1, static_cast<int>((area.bottom - area.top) / line_height));
    lines =
        wrap_text(text, {.first_width = width - indent, .width = width, .lines = rows}, measure);
  }
  int top = area.top;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::wstring line = widen(lines[i]).value_or(L"\uFFFD");
    // Only the first line is indented, matching the smaller first_width given to wrap_text. For
    // the path and the notice the indent is 0.
    const int left = area.left + (i == 0 ? indent : 0);
    ::ExtTextOutW(dc, left, top, ETO_CLIPPED, &area, line.c_str(), static_cast<UINT>(line.size()),
                  nullptr);
    top += line_height;
  }
  ::SelectObject(dc, old_font);
}

void StatusCard::set_visible(bool visible) {
  visible_ = visible;
  // Shows or hides all nine without regard to their content; show_lower_rows must come afterwards
  // to hide the error or the notice again.
  for (const Place& place : kPlaces) {
    ::ShowWindow(control(place.id), visible ? SW_SHOWNA : SW_HIDE);
  }
  show_lower_rows();
  ::InvalidateRect(hud_.handle(), nullptr, TRUE);
}

void StatusCard::paint() {
  PAINTSTRUCT paint{};
  // BeginPaint also marks the window's invalid area as painted. It is therefore called even while
  // the card is hidden and only the background is filled; otherwise WM_PAINT would keep coming.
  const HDC dc = ::BeginPaint(hud_.handle(), &paint);
  RECT client{};
  ::GetClientRect(hud_.handle(), &client);
  const HBRUSH background = ::CreateSolidBrush(kBackground);
  ::FillRect(dc, &client, background);
  ::DeleteObject(background);
  // RoundRect takes the width and height of the corner's ellipse, not its radius, so 24 rounds the
  // card's corners by 12 logical pixels. The old brush and pen are selected back before the new
  // ones are deleted, because an object still selected in a device context must not be deleted.
  const auto box = [&](RECT r, int radius, COLORREF fill, COLORREF border) {
    const HBRUSH brush = ::CreateSolidBrush(fill);
    const HPEN pen = ::CreatePen(PS_SOLID, 1, border);
    const HGDIOBJ old_brush = ::SelectObject(dc, brush);
    const HGDIOBJ old_pen = ::SelectObject(dc, pen);
    ::RoundRect(dc, hud_.px(r.left), hud_.px(r.top), hud_.px(r.right), hud_.px(r.bottom),
                hud_.px(radius), hud_.px(radius));
    ::SelectObject(dc, old_brush);
    ::SelectObject(dc, old_pen);
    ::DeleteObject(brush);
    ::DeleteObject(pen);
  };
  if (visible_) {
    box(kCardRect, 24, kCard, kCardBorder);
    box(kPathRect, 18, kPathBox, kPathBorder);
    if (error_shown_) box(RECT{10, kErrorTop, 310, kErrorBottom}, 20, kErrorBox, kErrorBorder);
    const COLORREF dot = dot_colour(phase_key_);
    // An 8 by 8 square with a corner ellipse of 8 comes out as a circle.
    box(RECT{14, 29, 22, 37}, 8, dot, dot);
  }
  ::EndPaint(hud_.handle(), &paint);
}

// Returns the message's result, or nullopt for a message the card does not deal with, which leaves
// it to the caller.
std::optional<LRESULT> StatusCard::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_ERASEBKGND:
      return 1;  // WM_PAINT fills everything
    case WM_PAINT:
      paint();
      return 0;
    case WM_CTLCOLORSTATIC: {
      const HDC dc = reinterpret_cast<HDC>(wparam);
      const auto id = static_cast<CardControl>(::GetDlgCtrlID(reinterpret_cast<HWND>(lparam)));
      // Phase and Message have no case of their own and keep these two colours.
      COLORREF colour = kMessage;
      COLORREF under = kCard;
      switch (id) {
        case CardControl::Title:
        case CardControl::Version:
        case CardControl::Notice:
          colour = kMuted;
          break;
        case CardControl::PathLabel:
          colour = kPathLabel, under = kPathBox;
          break;
        case CardControl::Path:
          colour = kPath, under = kPathBox;
          break;
        case CardControl::ErrorLabel:
          colour = kErrorLabel, under = kErrorBox;
          break;
        case CardControl::Error:
          colour = kErrorText, under = kErrorBox;
          break;
        default:
          break;
      }
      ::SetTextColor(dc, colour);
      ::SetBkColor(dc, under);
      ::SetDCBrushColor(dc, under);
      // The static control fills its background with the returned brush. The stock DC brush takes
      // the colour just set on this device context, so no brush has to be created, kept or deleted
      // for each box colour.
      return reinterpret_cast<LRESULT>(::GetStockObject(DC_BRUSH));
    }
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
      if (!item || item->CtlType != ODT_STATIC) return std::nullopt;
      draw(*item);
      return TRUE;
    }
    case WM_LBUTTONDOWN:
      // A press anywhere on the card moves the window, as the page's drag rule does.
      hud_.start_drag();
      return 0;
    default:
      return std::nullopt;
  }
}

}  // namespace tovik::win32
