#pragma once
// GTK 3 reached at run time, not linked: the system's libgtk-3.so.0 is opened with dlopen when
// the first dialog or box is shown, and every GTK, GDK, Pango, ATK, GLib and GObject function
// the dialogs call is looked up in it (its dependencies come with it) into a table of pointers
// of the functions' own types. The headers are GTK's; a call missing from the table is a link
// error, since the executable has no GTK to link it against.

// Checked casts (GTK_WINDOW (widget)) would call the types' get_type functions: here they are
// plain casts, and the table needs none of those.
#ifndef G_DISABLE_CAST_CHECKS
#define G_DISABLE_CAST_CHECKS
#endif
#include <gtk/gtk.h>

// The functions, each by its own name.
#define VELMORA_GTK_CALLS(X)                                            \
  /* GLib and GObject */                                                \
  X(g_free)                                                             \
  X(g_list_append)                                                      \
  X(g_list_free)                                                        \
  X(g_locale_to_utf8)                                                   \
  X(g_object_ref_sink)                                                  \
  X(g_object_unref)                                                     \
  X(g_signal_connect_data)                                              \
  X(g_utf8_make_valid)                                                  \
  /* GDK */                                                             \
  X(gdk_device_get_position)                                            \
  X(gdk_display_get_default)                                            \
  X(gdk_display_get_default_seat)                                       \
  X(gdk_display_get_monitor)                                            \
  X(gdk_display_get_monitor_at_point)                                   \
  X(gdk_display_sync)                                                   \
  X(gdk_monitor_get_workarea)                                           \
  X(gdk_screen_get_default)                                             \
  X(gdk_seat_get_pointer)                                               \
  X(gdk_window_set_decorations)                                         \
  X(gdk_window_set_functions)                                           \
  /* GTK */                                                             \
  X(gtk_accelerator_get_default_mod_mask)                               \
  X(gtk_accessible_get_widget)                                          \
  X(gtk_box_new)                                                        \
  X(gtk_box_pack_start)                                                 \
  X(gtk_button_new_with_mnemonic)                                       \
  X(gtk_button_set_label)                                               \
  X(gtk_check_button_new_with_mnemonic)                                 \
  X(gtk_clipboard_get)                                                  \
  X(gtk_clipboard_set_can_store)                                        \
  X(gtk_clipboard_set_text)                                             \
  X(gtk_clipboard_store)                                                \
  X(gtk_container_add)                                                  \
  X(gtk_container_set_border_width)                                     \
  X(gtk_container_set_focus_chain)                                      \
  X(gtk_css_provider_load_from_data)                                    \
  X(gtk_css_provider_new)                                               \
  X(gtk_editable_set_editable)                                          \
  X(gtk_editable_set_position)                                          \
  X(gtk_entry_new)                                                      \
  X(gtk_entry_set_activates_default)                                    \
  X(gtk_entry_set_has_frame)                                            \
  X(gtk_entry_set_text)                                                 \
  X(gtk_entry_set_width_chars)                                          \
  X(gtk_events_pending)                                                 \
  X(gtk_fixed_new)                                                      \
  X(gtk_fixed_put)                                                      \
  X(gtk_image_new_from_icon_name)                                       \
  X(gtk_init_check)                                                     \
  X(gtk_label_get_layout)                                               \
  X(gtk_label_new)                                                      \
  X(gtk_label_new_with_mnemonic)                                        \
  X(gtk_label_set_attributes)                                           \
  X(gtk_label_set_line_wrap)                                            \
  X(gtk_label_set_line_wrap_mode)                                       \
  X(gtk_label_set_mnemonic_widget)                                      \
  X(gtk_label_set_single_line_mode)                                     \
  X(gtk_label_set_text_with_mnemonic)                                   \
  X(gtk_label_set_xalign)                                               \
  X(gtk_label_set_yalign)                                               \
  X(gtk_main_iteration)                                                 \
  X(gtk_scrolled_window_new)                                            \
  X(gtk_scrolled_window_set_policy)                                     \
  X(gtk_style_context_add_class)                                        \
  X(gtk_style_context_add_provider_for_screen)                          \
  X(gtk_toggle_button_get_active)                                       \
  X(gtk_toggle_button_set_active)                                       \
  X(gtk_viewport_new)                                                   \
  X(gtk_viewport_set_shadow_type)                                       \
  X(gtk_widget_create_pango_layout)                                     \
  X(gtk_widget_destroy)                                                 \
  X(gtk_widget_get_accessible)                                          \
  X(gtk_widget_get_allocation)                                          \
  X(gtk_widget_get_mapped)                                              \
  X(gtk_widget_get_preferred_size)                                      \
  X(gtk_widget_get_size_request)                                        \
  X(gtk_widget_get_style_context)                                       \
  X(gtk_widget_get_tooltip_text)                                        \
  X(gtk_widget_get_window)                                              \
  X(gtk_widget_grab_focus)                                              \
  X(gtk_widget_set_can_default)                                         \
  X(gtk_widget_set_can_focus)                                           \
  X(gtk_widget_set_halign)                                              \
  X(gtk_widget_set_size_request)                                        \
  X(gtk_widget_set_tooltip_text)                                        \
  X(gtk_widget_set_valign)                                              \
  X(gtk_widget_show_all)                                                \
  X(gtk_widget_translate_coordinates)                                   \
  X(gtk_window_get_focus)                                               \
  X(gtk_window_new)                                                     \
  X(gtk_window_present)                                                 \
  X(gtk_window_set_default)                                             \
  X(gtk_window_set_focus_visible)                                       \
  X(gtk_window_set_modal)                                               \
  X(gtk_window_set_position)                                            \
  X(gtk_window_set_resizable)                                           \
  X(gtk_window_set_skip_taskbar_hint)                                   \
  X(gtk_window_set_title)                                               \
  X(gtk_window_set_type_hint)                                           \
  /* Pango */                                                           \
  X(pango_attr_insert_hyphens_new)                                      \
  X(pango_attr_list_insert)                                             \
  X(pango_attr_list_new)                                                \
  X(pango_attr_list_unref)                                              \
  X(pango_layout_copy)                                                  \
  X(pango_layout_get_iter)                                              \
  X(pango_layout_get_pixel_size)                                        \
  X(pango_layout_iter_free)                                             \
  X(pango_layout_iter_get_run_readonly)                                 \
  X(pango_layout_iter_next_run)                                         \
  X(pango_layout_set_attributes)                                        \
  X(pango_layout_set_width)                                             \
  X(pango_layout_set_wrap)                                              \
  /* ATK, for the layout tests' look at what a screen reader is told */ \
  X(atk_object_ref_relation_set)                                        \
  X(atk_relation_get_target)                                            \
  X(atk_relation_set_get_relation_by_type)

/// The table. Call through it as gtk->gtk_window_new (...); a function that GLib also defines
/// as a macro (g_object_ref_sink) needs its name in parentheses: (gtk->g_object_ref_sink) (...).
struct GtkCalls {
  // decltype does not call the function, nor mention it to the linker; a deprecated one
  // (gtk_container_set_focus_chain) still warns.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  // NOLINTNEXTLINE(bugprone-macro-parentheses): the name is declared, and (name) would not be.
#define VELMORA_GTK_CALL_POINTER(name) decltype(&::name) name;
  VELMORA_GTK_CALLS(VELMORA_GTK_CALL_POINTER)
#undef VELMORA_GTK_CALL_POINTER
  G_GNUC_END_IGNORE_DEPRECATIONS
};

/// The soname opened.
constexpr char kGtkLibrary[] = "libgtk-3.so.0";

/// Opens GTK and fills the table, once. Null when the library cannot be opened or lacks a
/// function: that is said once on standard error, and the dialogs go elsewhere.
const GtkCalls* LoadGtkCalls();
