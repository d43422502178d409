// Where the settings menu's rows and buttons are on the screen, for clicks made as a person would.
#pragma once

#include <algorithm>
#include <utility>
#include <vector>

namespace play {

// Where Dear ImGui puts the settings menu in a window of w x h: the default 13-pixel font and the
// menu's padding, spacing and UI scale (the smaller side over 720, within 0.95..1.25). Rows are
// counted from the top of the scrolling region; a separator takes only the spacing after it.
class MenuLayout {
public:
    enum Row { kText, kFramed, kSeparator };

    MenuLayout(int w, int h) : w_(w), h_(h) {
        scale_ = std::clamp(std::min(w, h) / 720.0f, 0.95f, 1.25f);
    }

    float spacing() const { return 10 * scale_; }
    float text_height() const { return 13 * scale_; }
    float frame_height() const { return text_height() + 2 * 10 * scale_; }
    float height(Row row) const { return row == kText ? text_height() : row == kFramed ? frame_height() : 0; }

    // The scrolling region starts below the header: title, "Settings" with "Resume", a separator,
    // two wrapped lines and another separator.
    float scroll_top() const {
        float y = 16 * scale_;
        for (Row row : {kText, kFramed, kSeparator, kText, kText, kSeparator}) y += height(row) + spacing();
        return y;
    }
    // The centre of the scrolling region's row that follows `rows_above`, scrolled by `scroll`.
    int row_centre(const std::vector<Row>& rows_above, Row row, float scroll = 0) const {
        float y = scroll_top() - scroll;
        for (Row above : rows_above) y += height(above) + spacing();
        return static_cast<int>(y + height(row) / 2);
    }
    // A wheel notch scrolls five font heights.
    float wheel_step() const { return 5 * text_height(); }
    // The two buttons under the scrolling region: 0 "Reset Display", 1 "Quit".
    std::pair<int, int> bottom_button(int index) const {
        const float pad_x = 18 * scale_;
        const float width = (w_ - 2 * pad_x - spacing()) / 2;
        const float x = pad_x + index * (width + spacing()) + width / 2;
        const float y = h_ - 16 * scale_ - 2.5f * frame_height() - spacing();
        return {static_cast<int>(x), static_cast<int>(y)};
    }
    // The centre of a binding button of the binding editor's wide rows: the action's name takes
    // 0.26 of the scrolling region's width (less its scroll bar), then each slot has its button
    // and a "Clear" button.
    int binding_button_centre(int slot) const {
        const float pad_x = 18 * scale_;
        const float width = w_ - 2 * pad_x - 18 * scale_;
        const float clear = 2 * 14 * scale_ + 5 * 7 * scale_ + 12;  // "Clear" is five 7-pixel glyphs
        const float button = (width - 0.26f * width - 2 * clear - 4 * spacing()) * 0.5f;
        const float x = pad_x + 0.26f * width + slot * (button + clear + 2 * spacing()) + button / 2;
        return static_cast<int>(x);
    }
    // The entries of an open list pop up under its box, one text row each.
    int popup_entry_centre(int box_centre, int entry) const {
        const float top = box_centre + frame_height() / 2 + 16 * scale_;
        return static_cast<int>(top + entry * (text_height() + spacing()) + text_height() / 2);
    }

private:
    int w_;
    int h_;
    float scale_;
};

}  // namespace play
