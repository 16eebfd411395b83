// The GTK windows as the theme draws them: every control gets its template box, its minimum
// size at the theme's sizes fits that box (so no text is clipped and no label wraps into the
// control below), no two controls overlap, and all lie inside the window. Needs a display.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/posix/dialog_gtk.h"
#include "resources/dialog_templates.h"

namespace {

GtkMeasureFunction Measure() {
  static void* module = dlopen(VELMORA_GTK_MODULE, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<GtkMeasureFunction>(dlsym(module, kGtkMeasureSymbol));
}

bool Overlap(const ControlPlacement& a, const ControlPlacement& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
         b.y < a.y + a.height;
}

TEST(GtkLayout, EveryControlFitsItsBoxWithoutOverlap) {
  ASSERT_NE(getenv("DISPLAY"), nullptr) << "run under a display (xvfb-run)";
  GtkMeasureFunction measure = Measure();
  ASSERT_NE(measure, nullptr) << dlerror();
  for (const DialogTemplate& dialog : kDialogTemplates) {
    SCOPED_TRACE("template " + std::to_string(dialog.id));
    ControlPlacement placed[16];
    int width = 0, height = 0;
    const int count = measure(&dialog, placed, 16, &width, &height);
    ASSERT_EQ(count, dialog.control_count);
    // The window keeps the template's proportions: 4 horizontal units to 8 vertical ones.
    EXPECT_GT(width, dialog.cx);
    EXPECT_GT(height, dialog.cy);
    for (int i = 0; i < count; ++i) {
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
      for (int j = 0; j < i; ++j) {
        EXPECT_FALSE(Overlap(control, placed[j])) << "overlaps \"" << dialog.controls[j].text << "\"";
      }
    }
  }
}

// Places and sizes scale with the template's dialog units.
TEST(GtkLayout, PlacesFollowTheDialogUnits) {
  GtkMeasureFunction measure = Measure();
  ASSERT_NE(measure, nullptr);
  const DialogTemplate& options = kDialogTemplates[0];
  ControlPlacement placed[16];
  int width = 0, height = 0;
  ASSERT_EQ(measure(&options, placed, 16, &width, &height), options.control_count);
  const ControlPlacement& apply = placed[0];  // 144, 66, 50, 14
  const ControlPlacement& remove = placed[1];  // 12, 12, 186, 8
  EXPECT_NEAR(apply.x, remove.x * 12, 12);
  EXPECT_NEAR(width * 144, apply.x * options.cx, width);
  EXPECT_NEAR(height * 66, apply.y * options.cy, height);
  EXPECT_NEAR(apply.height * 8, remove.height * 14, 8);
}

}  // namespace
