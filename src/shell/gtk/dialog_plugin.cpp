// SPDX-License-Identifier: GPL-3.0-or-later
// Native GTK file choosers and message dialogs, answered when the user responds;
// what the user chooses in a file chooser is granted to the page.
#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <vector>

#include "shell/gtk/platform_plugins.h"
#include "shell/gtk/shell_app.h"

namespace quarvel::shell {

// The three message dialogs, by their operation's name: a message with OK, a
// question with Yes and No, a question with OK and Cancel.
enum class MessageDialog { Message, Ask, Confirm };
// How a message dialog looks.
enum class MessageLevel { Info, Warning, Error };

// A file chooser's filter: a name and the extensions it shows (any letter case; "*" all).
struct FileFilterRecord {
  // Shown by the chooser as the filter's label.
  std::string name;
  // Lowered in add_filters before matching, with no leading dot stripped.
  std::vector<std::string> extensions;
};

}  // namespace quarvel::shell

namespace quarvel::json_read {

template <>
struct EnumTraits<shell::MessageDialog> {
  static constexpr std::string_view name = "MessageDialog";
  // call() reads the operation name through this table, so an operation outside these three and
  // open/save is left unhandled.
  static constexpr std::array<std::pair<std::string_view, shell::MessageDialog>, 3> variants{{
      {"message", shell::MessageDialog::Message},
      {"ask", shell::MessageDialog::Ask},
      {"confirm", shell::MessageDialog::Confirm},
  }};
};

template <>
struct EnumTraits<shell::MessageLevel> {
  static constexpr std::string_view name = "MessageLevel";
  static constexpr std::array<std::pair<std::string_view, shell::MessageLevel>, 3> variants{{
      {"info", shell::MessageLevel::Info},
      {"warning", shell::MessageLevel::Warning},
      {"error", shell::MessageLevel::Error},
  }};
};

template <>
struct RecordTraits<shell::FileFilterRecord> {
  static constexpr std::string_view name = "FileFilterRecord";
  static constexpr auto fields() {
    using R = shell::FileFilterRecord;
    // Both fields may be absent. A filter with no extensions then matches no file at all.
    return std::tuple{defaulted(
                          "name", &R::name, +[] { return std::string(); }),
                      defaulted("extensions", &R::extensions, +[] { return std::vector<std::string>(); })};
  }
};

}  // namespace quarvel::json_read

namespace quarvel::shell {

using nlohmann::json;

namespace {

std::string lower(std::string s) {
  // Each byte goes through unsigned char, since std::tolower on a negative char value is
  // undefined.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// A filter's extensions match in any letter case; "*" matches every file.
gboolean match_extensions(const GtkFileFilterInfo* info, gpointer data) {
  // The vector is owned by the filter and freed by the destroy callback set in add_filters.
  const auto& extensions = *static_cast<std::vector<std::string>*>(data);
  // The display name is tried before the file name, and a file with neither is hidden.
  const char* name = info->display_name ? info->display_name : info->filename;
  if (!name) return FALSE;
  std::string n = lower(name);
  auto dot = n.rfind('.');
  for (const std::string& e : extensions) {
    if (e == "*") return TRUE;
    // Only the text after the last dot is compared, so "photo.tar.GZ" matches "gz" but not
    // "tar.gz". A name without a dot matches only "*".
    if (dot != std::string::npos && n.substr(dot + 1) == e) return TRUE;
  }
  return FALSE;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilterRecord>& filters) {
  for (const FileFilterRecord& f : filters) {
    // This list is allocated on the heap because GTK calls match_extensions long after this loop
    // ends. The lambda passed at 962 deletes it when the filter is freed.
    auto* extensions = new std::vector<std::string>();
    for (const std::string& e : f.extensions) extensions->push_back(lower(e));
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    gtk_file_filter_add_custom(filter,
                               static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_FILENAME | GTK_FILE_FILTER_DISPLAY_NAME),
                               match_extensions, extensions,
                               [](gpointer p) { delete static_cast<std::vector<std::string>*>(p); });
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// A file chooser waiting for the user.
struct PendingChoice {
  // Moved in from the call; invoked exactly once in answer_choice.
  Responder respond;
  bool multiple = false;
  // What the user's choice grants the page: a chosen folder and all below it, a
  // chosen file, or a path to save to; the commands may rewrite each of them.
  PathGrants* grants = nullptr;
  // AndBelow for a folder chooser, Exactly otherwise.
  PathGrants::Reach reach = PathGrants::Reach::Exactly;
  // A mask of the k*Access bits, set by choose_file.
  unsigned access = kReadAccess;
};

// A message dialog waiting for the user.
struct PendingMessage {
  Responder respond;
  MessageDialog dialog = MessageDialog::Message;
};

// Grants the chosen paths and answers with them: a list when the page asked for
// several, else the first path, or null when nothing was chosen.
void answer_choice(PendingChoice& p, const std::vector<std::string>& chosen) {
  // Every chosen path is granted before the answer is sent.
  for (const std::string& path : chosen) p.grants->grant(path, p.reach, p.access);
  // With multiple set, the answer is always an array, even [] on cancel. Otherwise it is the first
  // path, or null.
  if (p.multiple)
    p.respond(ok_answer(record_json(chosen)));
  else
    p.respond(ok_answer(chosen.empty() ? null_json() : record_json(chosen.front())));
}

void on_chooser_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* p = static_cast<PendingChoice*>(data);
  std::vector<std::string> chosen;
  // Cancel, closing the window and any other response leave the choice empty.
  if (response == GTK_RESPONSE_ACCEPT) {
    // GTK hands over a list of owned strings: each is copied, then freed, and the list itself is
    // freed after.
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) {
      chosen.emplace_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
  }
  // The dialog is destroyed before answering, and the PendingChoice allocated in choose_file is
  // freed last.
  gtk_widget_destroy(GTK_WIDGET(dialog));
  answer_choice(*p, chosen);
  delete p;
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* p = static_cast<PendingMessage*>(data);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // A plain message answers null. Ask and Confirm answer true only for Yes or OK, and false for
  // No, Cancel or closing the window.
  if (p->dialog == MessageDialog::Message)
    p->respond(ok_answer(null_json()));
  else
    p->respond(ok_answer(bool_json(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK)));
  delete p;
}

class DialogPlugin final : public Plugin {
 public:
  explicit DialogPlugin(ShellApp& app) : app_(app) {}
  std::string_view name() const override { return "dialog"; }

  // Returns false only for an operation it does not know. An argument error is still handled here
  // and answered with an error.
  bool call(PluginCall& call) override {
    const std::string& op = call.operation;
    if (op == "open" || op == "save") {
      if (auto shown = choose_file(call); !shown) call.respond(shell_error_answer(shown.error()));
      return true;
    }
    // The operation name is wrapped as a JSON string so that the enum table can read it.
    auto dialog = json_read::read<MessageDialog>(json(op));
    if (!dialog) return false;
    if (auto shown = show_message(call, *dialog); !shown) call.respond(shell_error_answer(shown.error()));
    return true;
  }

 private:
  // An unknown window label gives no parent, and the dialog is then shown without one.
  GtkWindow* parent_of(const PluginCall& call) {
    ShellWindow* w = app_.window(call.origin.window);
    return w ? GTK_WINDOW(w->window) : nullptr;
  }

  // Shows the chooser (or takes the test's scripted answer); the call is answered
  // when the user responds, or here with the error of an unreadable argument.
  Status choose_file(PluginCall& call) {
    const std::string& op = call.operation;
    const json& args = call.args;
    const bool save = op == "save";
    // Every argument is read before call.respond is moved into the PendingChoice, so a failed read
    // still leaves call() able to answer.
    QV_TRY(directory_arg, optional_plugin_arg<bool>(args, "directory"));
    QV_TRY(multiple_arg, optional_plugin_arg<bool>(args, "multiple"));
    QV_TRY(title_arg, optional_plugin_arg<std::string>(args, "title"));
    QV_TRY(start, optional_plugin_arg<std::string>(args, "defaultPath"));
    QV_TRY(filters, optional_plugin_arg<std::vector<FileFilterRecord>>(args, "filters"));
    // A save chooser ignores directory and multiple.
    const bool directory = !save && directory_arg.value_or(false);
    const bool multiple = !save && multiple_arg.value_or(false);
    // Saving grants write and edit access, and opening grants read and edit. A chosen folder
    // grants everything below it.
    PendingChoice choice{std::move(call.respond), multiple, &app_.path_grants(),
                         directory ? PathGrants::Reach::AndBelow : PathGrants::Reach::Exactly,
                         save ? unsigned{kWriteAccess | kEditAccess} : unsigned{kReadAccess | kEditAccess}};
    // A scripted answer replaces the chooser. It may be one value or an array, and values that are
    // not strings are dropped, so "/a/b" becomes ["/a/b"].
    if (const json* scripted = app_.scripted_dialog(op)) {
      std::vector<std::string> chosen;
      for (const json& path : scripted->is_array() ? *scripted : json::array({*scripted}))
        if (path.is_string()) chosen.push_back(path.get<std::string>());
      answer_choice(choice, chosen);
      return {};
    }
    GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = title_arg.value_or(save ? "Save File" : directory ? "Open Folder" : "Open File");
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new(title.c_str(), parent_of(call), action, "_Cancel", GTK_RESPONSE_CANCEL,
                                    save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // Filters are left off a folder chooser.
    if (!directory && filters) add_filters(chooser, *filters);
    // An existing folder becomes the starting folder. For saving, any other path is split into its
    // folder (used only if it exists) and a suggested name. For opening, the path is selected as
    // given.
    if (start) {
      if (g_file_test(start->c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, start->c_str());
      } else if (save) {
        gchar* dir = g_path_get_dirname(start->c_str());
        gchar* base = g_path_get_basename(start->c_str());
        if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, dir);
        gtk_file_chooser_set_current_name(chooser, base);
        g_free(dir);
        g_free(base);
      } else {
        gtk_file_chooser_set_filename(chooser, start->c_str());
      }
    }
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // The choice is moved to the heap here, and on_chooser_response deletes it after answering.
    g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), new PendingChoice(std::move(choice)));
    gtk_widget_show(dialog);
    return {};
  }

  Status show_message(PluginCall& call, MessageDialog kind) {
    QV_TRY(message, plugin_arg<std::string>(call.args, "message"));
    QV_TRY(level, optional_plugin_arg<MessageLevel>(call.args, "kind"));
    QV_TRY(title, optional_plugin_arg<std::string>(call.args, "title"));
    // A warning or error level sets the icon. Without one, a plain message shows info and a
    // question shows the question icon.
    GtkMessageType type = level == MessageLevel::Error     ? GTK_MESSAGE_ERROR
                          : level == MessageLevel::Warning ? GTK_MESSAGE_WARNING
                          : kind == MessageDialog::Message ? GTK_MESSAGE_INFO
                                                           : GTK_MESSAGE_QUESTION;
    GtkButtonsType buttons = kind == MessageDialog::Message ? GTK_BUTTONS_OK
                             : kind == MessageDialog::Ask   ? GTK_BUTTONS_YES_NO
                                                            : GTK_BUTTONS_OK_CANCEL;
    // "%s" keeps the page's text from being read as a printf format.
    GtkWidget* dialog = gtk_message_dialog_new(parent_of(call), GTK_DIALOG_MODAL, type, buttons, "%s", message.c_str());
    // Without a title, the product name from the configuration is used.
    gtk_window_set_title(GTK_WINDOW(dialog), title.value_or(app_.config().product_name).c_str());
    // Freed by on_message_response once the user answers.
    auto* pending = new PendingMessage{std::move(call.respond), kind};
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), pending);
    gtk_widget_show(dialog);
    return {};
  }

  ShellApp& app_;
};

}  // namespace

std::unique_ptr<Plugin> make_dialog_plugin(ShellApp& app) { return std::make_unique<DialogPlugin>(app); }

}  // namespace quarvel::shell
