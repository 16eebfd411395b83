// What the layout tests read back of a shown dialog or box.

#include <string>
#include <vector>

#include "dialog_gtk.h"
#include "gtk_windows.h"
#include "message_box.h"
#include "template_window.h"

namespace {

// The glyphs a layout shows: an inserted hyphen is a glyph more than the text has.
int CountGlyphs(PangoLayout* layout) {
  int glyphs = 0;
  PangoLayoutIter* iter = gtk->pango_layout_get_iter(layout);
  do {
    PangoLayoutRun* run = gtk->pango_layout_iter_get_run_readonly(iter);
    // Pango ends every line with a null run, so null means a line end here, not the end of the
    // layout.
    if (run != nullptr) glyphs += run->glyphs->num_glyphs;
  } while (gtk->pango_layout_iter_next_run(iter));
  gtk->pango_layout_iter_free(iter);
  return glyphs;
}

// The index of the control whose accessible object labels this control's, or -1.
int LabelledBy(const ShownDialog& shown, GtkWidget* widget) {
  int index = -1;
  AtkRelationSet* relations =
      gtk->atk_object_ref_relation_set(gtk->gtk_widget_get_accessible(widget));
  // The relation set comes with a reference that is dropped below; the relation and its target
  // array belong to the set and are not freed here.
  if (relations == nullptr) return index;
  AtkRelation* relation =
      gtk->atk_relation_set_get_relation_by_type(relations, ATK_RELATION_LABELLED_BY);
  GPtrArray* targets = relation != nullptr ? gtk->atk_relation_get_target(relation) : nullptr;
  if (targets != nullptr && targets->len > 0) {
    GtkWidget* label =
        gtk->gtk_accessible_get_widget(static_cast<GtkAccessible*>(g_ptr_array_index(targets, 0)));
    // The result is a position in shown.controls, which BuildWindow fills in template order.
    for (std::size_t i = 0; i < shown.controls.size(); ++i) {
      if (shown.controls[i].widget == label) index = static_cast<int>(i);
    }
  }
  gtk->g_object_unref(relations);
  return index;
}

}  // namespace

// Builds the window without a dialog, so its controls send no commands, and reads the geometry
// once it is mapped. If GTK cannot start, the outputs stay untouched.
bool GtkMeasureDialog(const DialogTemplate& dialog_template, const std::vector<std::string>& texts,
                      std::vector<ControlPlacement>* placements, int* width, int* height) {
  if (!StartGtk()) return false;
  ShownDialog shown;
  // Must be set before BuildWindow, which reads it to decide whether controls get a state;
  // ShownDialog gives it no initial value.
  shown.dialog = nullptr;
  BuildWindow(&shown, dialog_template);
  // Texts pair with controls by position: with two texts and five controls, the last three keep
  // the template's. Surplus texts are ignored.
  for (std::size_t i = 0; i < texts.size() && i < shown.controls.size(); ++i) {
    ShowText(&shown, &shown.controls[i], texts[i]);
  }
  ShowAndWaitForMap(shown.window);

  GtkAllocation area;
  gtk->gtk_widget_get_allocation(shown.fixed, &area);
  *width = area.width;
  *height = area.height;
  placements->clear();
  for (const ShownControl& control : shown.controls) {
    GtkAllocation place;
    gtk->gtk_widget_get_allocation(control.widget, &place);
    int x = 0, y = 0;
    // An allocation's own x and y need not be relative to the fixed container, so the control's
    // origin is translated into it.
    gtk->gtk_widget_translate_coordinates(control.widget, shown.fixed, 0, 0, &x, &y);
    // The size request is the template's box; without it, the control's own minimum.
    int request_width = 0, request_height = 0;
    gtk->gtk_widget_get_size_request(control.widget, &request_width, &request_height);
    // GTK counts a size request into the minimum, so it is lifted for the query and put back
    // afterwards.
    gtk->gtk_widget_set_size_request(control.widget, -1, -1);
    GtkRequisition minimum;
    gtk->gtk_widget_get_preferred_size(control.widget, &minimum, nullptr);
    gtk->gtk_widget_set_size_request(control.widget, request_width, request_height);
    // A newly allocated string, or null where no tooltip is set, as for a field that ShowText gave
    // an empty text.
    gchar* tooltip = gtk->gtk_widget_get_tooltip_text(control.widget);
    placements->push_back({control.control->id, request_width, request_height, x, y, place.width,
                           place.height, minimum.width, minimum.height,
                           tooltip != nullptr ? tooltip : "", LabelledBy(shown, control.widget)});
    gtk->g_free(tooltip);
  }
  CloseWindow(shown.window);
  return true;
}

bool GtkMeasureMessageBox(const char* text, const char* caption, MessageBoxPlacement* placement) {
  if (!StartGtk()) return false;
  MessageBoxState box;
  // Set before BuildMessageBox, which makes the label and its measurements from box.text.
  box.text = ToUtf8(text);
  BuildMessageBox(&box, caption, MB_ICONERROR);
  ShowAndWaitForMap(box.window);

  const GdkRectangle area = WorkArea();
  // The scroller's height is capped but the label inside keeps its full height, so a taller label
  // means scrolling: in a work area 1000 high, a 900-pixel text exceeds the 700-pixel limit.
  GtkAllocation window, scroller, label, button;
  gtk->gtk_widget_get_allocation(box.window, &window);
  gtk->gtk_widget_get_allocation(box.scroller, &scroller);
  gtk->gtk_widget_get_allocation(box.label, &label);
  gtk->gtk_widget_get_allocation(box.button, &button);
  int x = 0, y = 0;
  gtk->gtk_widget_translate_coordinates(box.button, box.window, 0, 0, &x, &y);
  PangoLayout* shown = gtk->gtk_label_get_layout(GTK_LABEL(box.label));
  PangoLayout* one_line = gtk->pango_layout_copy(shown);
  // Unwrapped, the copy has no hyphens from wrapping: 203 glyphs shown against 200 here would mean
  // three were inserted. The label's own layout stays unchanged.
  gtk->pango_layout_set_width(one_line, -1);
  *placement = {window.width,
                window.height,
                area.width,
                area.height,
                scroller.width,
                scroller.height,
                x,
                y,
                button.width,
                button.height,
                gtk->gtk_widget_get_mapped(box.button) && x >= 0 && y >= 0 &&
                    x + button.width <= window.width && y + button.height <= window.height,
                label.height > scroller.height,
                CountGlyphs(shown),
                CountGlyphs(one_line)};
  gtk->g_object_unref(one_line);
  CloseWindow(box.window);
  return true;
}
