// The GTK windows as the theme draws them, built by the program's own backend (which opens GTK
// as the program does): every control gets its template box, its minimum size at the theme's
// sizes fits that box (so no text is clipped and no label wraps into the control below), no two
// controls overlap, and all lie inside the window; the fields carry their whole text as a
// tooltip and are named for a screen reader by the text above them; an error box stays on its
// monitor whatever its text. Needs a display of 1280x1024 (xvfb-run).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/posix/gtk/dialog_gtk.h"
#include "resources/dialog_templates.h"
#include "resources/resource.h"
#include "tests/support/marks_and_messages.h"

namespace {

bool Overlap(const ControlPlacement& a, const ControlPlacement& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// The index of the first control with the identifier (static texts share theirs), or -1.
int IndexOf(const DialogTemplate& dialog, int id, const char* text = nullptr) {
  for (int i = 0; i < dialog.control_count; ++i) {
    if (dialog.controls[i].id != id) continue;
    if (text == nullptr || std::string(dialog.controls[i].text) == text) return i;
  }
  return -1;
}

TEST(GtkLayout, EveryControlFitsItsBoxWithoutOverlap) {
  ASSERT_NE(getenv("DISPLAY"), nullptr) << "run under a display (xvfb-run)";
  for (const DialogTemplate& dialog : kDialogTemplates) {
    SCOPED_TRACE("template " + std::to_string(dialog.id));
    std::vector<ControlPlacement> placed;
    int width = 0, height = 0;
    ASSERT_TRUE(GtkMeasureDialog(dialog, {}, &placed, &width, &height));
    ASSERT_EQ(static_cast<int>(placed.size()), dialog.control_count);
    // The window keeps the template's proportions: 4 horizontal units to 8 vertical ones.
    EXPECT_GT(width, dialog.cx);
    EXPECT_GT(height, dialog.cy);
    for (std::size_t i = 0; i < placed.size(); ++i) {
      const ControlPlacement& control = placed[i];
      SCOPED_TRACE(std::string("control \"") + dialog.controls[i].text + "\"");
      EXPECT_EQ(control.id, dialog.controls[i].id);
      EXPECT_LE(control.minimum_width, control.box_width);
      EXPECT_LE(control.minimum_height, control.box_height);
      EXPECT_EQ(control.width, control.box_width);
      EXPECT_EQ(control.height, control.box_height);
      EXPECT_GE(control.x, 0);
      EXPECT_GE(control.y, 0);
      EXPECT_LE(control.x + control.width, width);
      EXPECT_LE(control.y + control.height, height);
      for (std::size_t j = 0; j < i; ++j) {
        EXPECT_FALSE(Overlap(control, placed[j]))
            << "overlaps \"" << dialog.controls[j].text << "\"";
      }
    }
  }
}

// Places and sizes scale with the template's dialog units.
TEST(GtkLayout, PlacesFollowTheDialogUnits) {
  const DialogTemplate& options = kDialogTemplates[0];
  std::vector<ControlPlacement> placed;
  int width = 0, height = 0;
  ASSERT_TRUE(GtkMeasureDialog(options, {}, &placed, &width, &height));
  ASSERT_EQ(static_cast<int>(placed.size()), options.control_count);
  const ControlPlacement& apply = placed[0];   // 144, 66, 50, 14
  const ControlPlacement& remove = placed[1];  // 12, 12, 186, 8
  EXPECT_NEAR(apply.x, remove.x * 12, 12);
  EXPECT_NEAR(width * 144, apply.x * options.cx, width);
  EXPECT_NEAR(height * 66, apply.y * options.cy, height);
  EXPECT_NEAR(apply.height * 8, remove.height * 14, 8);
}

// In both file dialogs the path's field shows the whole path as its tooltip, however far it
// runs out of the field, and each field is labelled, for a screen reader, by the text above it:
// the path by "File path:", the mark's name by "BOM type:". Nothing else is labelled by them.
TEST(GtkLayout, FieldsCarryTheirWholeTextAndAreNamedByTheTextAboveThem) {
  const std::string path = "/home/someone/" + std::string(300, 'x') + "/notes.txt";
  for (const int id : {IDD_FILE_INFO, IDD_FILE_CONFIRM}) {
    SCOPED_TRACE("template " + std::to_string(id));
    const DialogTemplate& dialog = *FindDialogTemplate(id);
    const int path_field = IndexOf(dialog, IDC_FILE_PATH);
    const int mark_field = IndexOf(dialog, IDC_BOM_TYPE);
    const int path_label = IndexOf(dialog, IDC_STATIC, "File path:");
    const int mark_label = IndexOf(dialog, IDC_STATIC, "BOM type:");
    ASSERT_GE(path_field, 0);
    ASSERT_GE(mark_field, 0);
    ASSERT_GE(path_label, 0);
    ASSERT_GE(mark_label, 0);
    std::vector<std::string> texts;
    for (int i = 0; i < dialog.control_count; ++i) texts.emplace_back(dialog.controls[i].text);
    texts[static_cast<std::size_t>(path_field)] = path;
    texts[static_cast<std::size_t>(mark_field)] = "UTF-8";

    std::vector<ControlPlacement> placed;
    int width = 0, height = 0;
    ASSERT_TRUE(GtkMeasureDialog(dialog, texts, &placed, &width, &height));
    ASSERT_EQ(static_cast<int>(placed.size()), dialog.control_count);
    EXPECT_EQ(placed[static_cast<std::size_t>(path_field)].tooltip, path);
    EXPECT_EQ(placed[static_cast<std::size_t>(path_field)].labelled_by, path_label);
    EXPECT_EQ(placed[static_cast<std::size_t>(mark_field)].labelled_by, mark_label);
    for (int i = 0; i < dialog.control_count; ++i) {
      if (i == path_field || i == mark_field) continue;
      SCOPED_TRACE(std::string("control \"") + dialog.controls[i].text + "\"");
      EXPECT_NE(placed[static_cast<std::size_t>(i)].labelled_by, path_label);
      EXPECT_NE(placed[static_cast<std::size_t>(i)].labelled_by, mark_label);
    }
  }
}

// A message as the program words it, for a path of the given length (folders of 200
// characters, no spaces, nothing but letters and slashes: no hyphen anywhere in it).
std::string MessageFor(std::size_t path_length) {
  std::string path = "/home";
  while (path.size() < path_length) path += "/" + std::string(200, 'q');
  path.resize(path_length);
  return AttributeMessage(path);
}

// However long the path, the box keeps within 60 % of the monitor's width and its text within
// 70 % of its height, scrolling beyond; OK is wholly inside the window; the lines are broken
// inside the folders' names without a hyphen added at the breaks.
TEST(GtkLayout, AnErrorBoxStaysOnItsMonitorWhateverThePathsLength) {
  enum class Scrolls { kNo, kYes, kEither };
  // A path of PATH_MAX characters or so fills about 70 % of the height at that width, more or
  // less as its folders' names fall on the lines.
  const struct {
    std::size_t path_length;
    Scrolls scrolls;
  } cases[] = {{40, Scrolls::kNo},
               {3000, Scrolls::kEither},
               {4095, Scrolls::kEither},
               {20000, Scrolls::kYes},
               {60000, Scrolls::kYes}};
  for (const auto& c : cases) {
    SCOPED_TRACE("a path of " + std::to_string(c.path_length) + " characters");
    MessageBoxPlacement box;
    ASSERT_TRUE(GtkMeasureMessageBox(MessageFor(c.path_length).c_str(), kErrorCaption, &box));
    EXPECT_EQ(box.monitor_width, 1280) << "run on a 1280x1024 screen";
    EXPECT_EQ(box.monitor_height, 1024) << "run on a 1280x1024 screen";
    EXPECT_LE(box.width, box.monitor_width * 6 / 10 + 1);
    EXPECT_LE(box.text_height, box.monitor_height * 7 / 10 + 1);
    EXPECT_LE(box.height, box.monitor_height);
    EXPECT_TRUE(box.ok_drawable) << "OK at " << box.ok_x << "," << box.ok_y << " size "
                                 << box.ok_width << "x" << box.ok_height << " in a window of "
                                 << box.width << "x" << box.height;
    EXPECT_GE(box.ok_height, 20);
    if (c.scrolls != Scrolls::kEither) {
      EXPECT_EQ(box.scrolls, c.scrolls == Scrolls::kYes);
    }
    EXPECT_EQ(box.glyphs_wrapped, box.glyphs_unwrapped) << "hyphens inserted at the breaks";
    if (c.path_length >= 3000) {
      // The long ones are wrapped at the width limit, not before it.
      EXPECT_GE(box.width, box.monitor_width * 6 / 10 - 40);
    }
  }
}

}  // namespace
