/* Starts the command of an installed file-manager action on the given paths the way that file
 * manager builds it, and waits for it; its exit status is the command's.
 *
 *   file_manager_launch desktop FILE GROUP PATH...
 *       The Exec line of GROUP in a desktop file (the applications menu's entry, Dolphin's
 *       service menu), started by GLib's own launcher for desktop entries with PATH... as the
 *       files: field codes expanded with each path quoted, then the line split as a shell would.
 *       KIO, which Dolphin uses, reads such a line by the same freedesktop.org rules.
 *   file_manager_launch nemo FILE PATH...
 *       The Exec line of a Nemo action: %F replaced by the paths, each escaped as Nemo does
 *       without a Quote key, then split by GLib's shell parser and started, as Nemo does.
 *   file_manager_launch thunar COMMAND PATH...
 *       The command of a Thunar custom action: field codes expanded as Thunar does (each path in
 *       single quotes), then run with /bin/sh -c.
 *   file_manager_launch pcmanfm FILE PATH...
 *       The Exec line of a file-manager action's first profile as PCManFM-Qt (libfm-qt) starts
 *       it: %F replaced by the paths, each quoted by g_shell_quote, %% by %, then split by GLib's
 *       shell parser and started.
 *   file_manager_launch caja ID PATH...
 *       The file-manager action ID started by Caja's own actions library, through its
 *       caja-actions-run, on the paths as file URIs; caja-actions-run leaves what it starts
 *       running, and each process it started is waited for too.
 */
#include <errno.h>
#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

static int fail(const char* what, const GError* error) {
  fprintf(stderr, "file_manager_launch: %s%s%s\n", what, error ? ": " : "",
          error ? error->message : "");
  return 2;
}

static int exit_status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  return 128 + (WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0);
}

static void remember_pid(GDesktopAppInfo* info, GPid pid, gpointer data) {
  (void)info;
  g_array_append_val((GArray*)data, pid);
}

static int launch_desktop(const char* file, const char* group, char** paths) {
  GError* error = NULL;
  GKeyFile* source = g_key_file_new();
  if (!g_key_file_load_from_file(source, file, G_KEY_FILE_NONE, &error))
    return fail("cannot read the desktop file", error);
  /* The line as written, escapes and all, into an application entry of its own: GLib launches
   * only entries of type Application, and a service menu's action is none. */
  char* exec = g_key_file_get_value(source, group, "Exec", &error);
  if (!exec) return fail("no Exec line", error);
  GKeyFile* entry = g_key_file_new();
  g_key_file_set_value(entry, G_KEY_FILE_DESKTOP_GROUP, "Type", "Application");
  g_key_file_set_value(entry, G_KEY_FILE_DESKTOP_GROUP, "Name", "file_manager_launch");
  g_key_file_set_value(entry, G_KEY_FILE_DESKTOP_GROUP, "Exec", exec);
  GDesktopAppInfo* info = g_desktop_app_info_new_from_keyfile(entry);
  if (!info) return fail("GLib takes no application from the Exec line", NULL);

  GList* uris = NULL;
  for (char** path = paths; *path; ++path) {
    char* uri = g_filename_to_uri(*path, NULL, &error);
    if (!uri) return fail("a path that is no file URI", error);
    uris = g_list_append(uris, uri);
  }
  GArray* pids = g_array_new(FALSE, FALSE, sizeof(GPid));
  if (!g_desktop_app_info_launch_uris_as_manager(info, uris, NULL,
                                                 G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD,
                                                 NULL, NULL, remember_pid, pids, &error))
    return fail("launch failed", error);
  /* Every process started (one for %F, one a file for %f), each waited for. */
  int status = 0;
  for (guint i = 0; i < pids->len; ++i) {
    int wait_status = 0;
    if (waitpid(g_array_index(pids, GPid, i), &wait_status, 0) < 0) return fail("waitpid", NULL);
    if (exit_status_of(wait_status) != 0) status = exit_status_of(wait_status);
  }
  g_array_free(pids, TRUE);
  g_list_free_full(uris, g_free);
  g_object_unref(info);
  g_key_file_free(entry);
  g_free(exec);
  g_key_file_free(source);
  return status;
}

static int spawn_and_wait(char** argv) {
  GError* error = NULL;
  int wait_status = 0;
  if (!g_spawn_sync(NULL, argv, NULL, G_SPAWN_SEARCH_PATH | G_SPAWN_CHILD_INHERITS_STDIN, NULL,
                    NULL, NULL, NULL, &wait_status, &error))
    return fail("spawn failed", error);
  return exit_status_of(wait_status);
}

/* A path as Nemo puts it into the line without a Quote key: blanks, tabs, quotes, backslashes
 * and # escaped with a backslash, a line break quoted. */
/* Expands %F (each path, by append_path, blank-separated) and %% in an Exec line, splits the
 * line with GLib's shell parser and runs it, as Nemo and PCManFM-Qt start their actions. */
static int expand_split_and_run(const char* exec, char** paths,
                                void (*append_path)(GString*, const char*)) {
  GError* error = NULL;
  GString* line = g_string_new(NULL);
  for (const char* p = exec; *p; ++p) {
    if (p[0] != '%') {
      g_string_append_c(line, *p);
      continue;
    }
    if (p[1] == '%') {
      g_string_append_c(line, '%');
    } else if (p[1] == 'F') {
      for (char** path = paths; *path; ++path) {
        if (path != paths) g_string_append_c(line, ' ');
        append_path(line, *path);
      }
    } else {
      g_string_free(line, TRUE);
      return fail("a field code other than %F and %%", NULL);
    }
    ++p;
  }
  int argc = 0;
  char** argv = NULL;
  const gboolean split = g_shell_parse_argv(line->str, &argc, &argv, &error);
  g_string_free(line, TRUE);
  if (!split) return fail("GLib cannot split the line", error);
  const int status = spawn_and_wait(argv);
  g_strfreev(argv);
  return status;
}

static void append_nemo_path(GString* line, const char* path) {
  for (const char* p = path; *p; ++p) {
    if (*p == '\n') {
      g_string_append(line, "'\n'");
      continue;
    }
    if (strchr(" \t'\"\\#", *p)) g_string_append_c(line, '\\');
    g_string_append_c(line, *p);
  }
}

static int launch_nemo(const char* file, char** paths) {
  GError* error = NULL;
  const char* group = "Nemo Action";
  GKeyFile* action = g_key_file_new();
  if (!g_key_file_load_from_file(action, file, G_KEY_FILE_NONE, &error))
    return fail("cannot read the action", error);
  char* exec = g_key_file_get_string(action, group, "Exec", &error);
  if (!exec) return fail("no Exec line", error);
  /* What this emulation covers: the program given by its path, the paths separated by blanks,
   * no quotes added by Nemo. */
  if (exec[0] == '<' || g_key_file_has_key(action, group, "Quote", NULL) ||
      g_key_file_has_key(action, group, "Separator", NULL))
    return fail("an action with <...>, Quote or Separator, which this emulation does not cover",
                NULL);
  /* Nemo starts it with g_spawn_command_line_async: GLib's shell parser, then the program. */
  const int status = expand_split_and_run(exec, paths, append_nemo_path);
  g_free(exec);
  g_key_file_free(action);
  return status;
}

static void append_quoted(GString* line, const char* text) {
  char* quoted = g_shell_quote(text);
  g_string_append(line, quoted);
  g_free(quoted);
}

static int launch_thunar(const char* command, char** paths) {
  GError* error = NULL;
  GString* line = g_string_new(NULL);
  for (const char* p = command; *p; ++p) {
    if (p[0] != '%' || p[1] == '\0') {
      g_string_append_c(line, *p);
      continue;
    }
    ++p;
    if (*p == '%') {
      g_string_append_c(line, '%');
    } else if (*p == 'f' || *p == 'F') {
      for (char** path = paths; *path; ++path) {
        if (path != paths) g_string_append_c(line, ' ');
        append_quoted(line, *path);
        if (*p == 'f') break;
      }
    } else if (*p == 'u' || *p == 'U') {
      for (char** path = paths; *path; ++path) {
        char* uri = g_filename_to_uri(*path, NULL, &error);
        if (!uri) return fail("a path that is no file URI", error);
        if (path != paths) g_string_append_c(line, ' ');
        append_quoted(line, uri);
        g_free(uri);
        if (*p == 'u') break;
      }
    } else {
      return fail("a field code that this emulation does not cover", NULL);
    }
  }
  char* argv[] = {"/bin/sh", "-c", line->str, NULL};
  int status = spawn_and_wait(argv);
  g_string_free(line, TRUE);
  return status;
}

static int launch_pcmanfm(const char* file, char** paths) {
  GError* error = NULL;
  GKeyFile* action = g_key_file_new();
  if (!g_key_file_load_from_file(action, file, G_KEY_FILE_NONE, &error))
    return fail("cannot read the action", error);
  char** profiles =
      g_key_file_get_string_list(action, G_KEY_FILE_DESKTOP_GROUP, "Profiles", NULL, &error);
  if (!profiles || !profiles[0]) return fail("no Profiles list", error);
  char* group = g_strconcat("X-Action-Profile ", profiles[0], NULL);
  char* exec = g_key_file_get_string(action, group, "Exec", &error);
  if (!exec) return fail("no Exec line in the first profile", error);
  const int status = expand_split_and_run(exec, paths, append_quoted);
  g_free(exec);
  g_free(group);
  g_strfreev(profiles);
  g_key_file_free(action);
  return status;
}

static int launch_caja(const char* id, char** paths) {
  GError* error = NULL;
  /* What caja-actions-run starts outlives it; as a subreaper this process inherits it, and
   * waits until no process it started, directly or not, is left. */
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return fail("cannot become a subreaper", NULL);
  GPtrArray* argv = g_ptr_array_new_with_free_func(g_free);
  g_ptr_array_add(argv, g_strdup("caja-actions-run"));
  g_ptr_array_add(argv, g_strconcat("--id=", id, NULL));
  for (char** path = paths; *path; ++path) {
    char* uri = g_filename_to_uri(*path, NULL, &error);
    if (!uri) return fail("a path that is no file URI", error);
    g_ptr_array_add(argv, g_strconcat("--target=", uri, NULL));
    g_free(uri);
  }
  g_ptr_array_add(argv, NULL);
  GPid pid = 0;
  if (!g_spawn_async(NULL, (char**)argv->pdata, NULL,
                     G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                         G_SPAWN_CHILD_INHERITS_STDIN,
                     NULL, NULL, &pid, &error))
    return fail("cannot start caja-actions-run", error);
  /* Bounded: should anything started hang, the alarm ends this launcher, which then fails. */
  alarm(60);
  int status = 0;
  for (;;) {
    int wait_status = 0;
    if (waitpid(-1, &wait_status, 0) < 0) {
      if (errno == EINTR) continue;
      break; /* ECHILD: nothing is left */
    }
    if (exit_status_of(wait_status) != 0) status = exit_status_of(wait_status);
  }
  g_ptr_array_free(argv, TRUE);
  return status;
}

int main(int argc, char** argv) {
  if (argc >= 4 && strcmp(argv[1], "desktop") == 0)
    return launch_desktop(argv[2], argv[3], argv + 4);
  if (argc >= 3 && strcmp(argv[1], "nemo") == 0) return launch_nemo(argv[2], argv + 3);
  if (argc >= 3 && strcmp(argv[1], "thunar") == 0) return launch_thunar(argv[2], argv + 3);
  if (argc >= 3 && strcmp(argv[1], "pcmanfm") == 0) return launch_pcmanfm(argv[2], argv + 3);
  if (argc >= 3 && strcmp(argv[1], "caja") == 0) return launch_caja(argv[2], argv + 3);
  fprintf(stderr, "usage: file_manager_launch desktop FILE GROUP PATH...\n"
                  "       file_manager_launch nemo FILE PATH...\n"
                  "       file_manager_launch thunar COMMAND PATH...\n"
                  "       file_manager_launch pcmanfm FILE PATH...\n"
                  "       file_manager_launch caja ID PATH...\n");
  return 2;
}
