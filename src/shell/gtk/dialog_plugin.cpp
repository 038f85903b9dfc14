// SPDX-License-Identifier: GPL-3.0-or-later
// Native GTK file choosers and message dialogs, answered when the user responds;
// what the user chooses in a file chooser is granted to the page.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "shell/gtk/platform_plugins.h"
#include "shell/gtk/shell_app.h"
#include "shell/plugins/plugin_args.h"

namespace quarvel::shell {

using nlohmann::json;

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// A filter's extensions match in any letter case; "*" matches every file.
gboolean match_extensions(const GtkFileFilterInfo* info, gpointer data) {
  const auto& extensions = *static_cast<std::vector<std::string>*>(data);
  const char* name = info->display_name ? info->display_name : info->filename;
  if (!name) return FALSE;
  std::string n = lower(name);
  auto dot = n.rfind('.');
  for (const std::string& e : extensions) {
    if (e == "*") return TRUE;
    if (dot != std::string::npos && n.substr(dot + 1) == e) return TRUE;
  }
  return FALSE;
}

void add_filters(GtkFileChooser* chooser, const json& args) {
  auto it = args.find("filters");
  if (it == args.end() || !it->is_array()) return;
  for (const json& f : *it) {
    if (!f.is_object()) continue;
    auto* extensions = new std::vector<std::string>();
    for (const json& e : f.value("extensions", json::array()))
      if (e.is_string()) extensions->push_back(lower(e.get<std::string>()));
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.value("name", std::string()).c_str());
    gtk_file_filter_add_custom(filter, static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_FILENAME | GTK_FILE_FILTER_DISPLAY_NAME),
                               match_extensions, extensions, [](gpointer p) { delete static_cast<std::vector<std::string>*>(p); });
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

struct Pending {
  Responder respond;
  bool multiple = false;
  int kind = 0;  // 0 file chooser, 1 message, 2 yes/no or ok/cancel
  // What the user's choice grants the page: a chosen folder and all below it, a
  // chosen file, or a path to save to.
  PathGrants* grants = nullptr;
  PathGrants::Reach reach = PathGrants::Reach::Exactly;
  unsigned access = kReadAccess;
};

// Grants the chosen paths and answers with them: a list when the page asked for
// several, else the first path, or null when nothing was chosen.
void answer_choice(Pending& p, const std::vector<std::string>& chosen) {
  json list = json::array();
  for (const std::string& path : chosen) {
    p.grants->grant(path, p.reach, p.access);
    list.push_back(path);
  }
  json value = nullptr;
  if (p.multiple)
    value = list;
  else if (!list.empty())
    value = list[0];
  p.respond(ok_answer(value));
}

void on_chooser_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  std::vector<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) {
      chosen.emplace_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  answer_choice(*p, chosen);
  delete p;
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (p->kind == 1)
    p->respond(ok_answer(nullptr));
  else
    p->respond(ok_answer(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK));
  delete p;
}

class DialogPlugin final : public Plugin {
 public:
  explicit DialogPlugin(ShellApp& app) : app_(app) {}
  std::string_view name() const override { return "dialog"; }

  bool call(PluginCall& call) override {
    const std::string& op = call.operation;
    ShellWindow* w = app_.window(call.origin.window);
    GtkWindow* parent = w ? GTK_WINDOW(w->window) : nullptr;
    const json& args = call.args;
    if (op == "open" || op == "save") {
      bool directory = op == "open" && bool_option(args, "directory", false);
      bool multiple = op == "open" && bool_option(args, "multiple", false);
      Pending choice{std::move(call.respond), multiple, 0, &app_.path_grants(),
                     directory ? PathGrants::Reach::AndBelow : PathGrants::Reach::Exactly,
                     op == "save" ? unsigned{kWriteAccess} : unsigned{kReadAccess}};
      if (const json* scripted = app_.scripted_dialog(op)) {
        std::vector<std::string> chosen;
        for (const json& path : scripted->is_array() ? *scripted : json::array({*scripted}))
          if (path.is_string()) chosen.push_back(path.get<std::string>());
        answer_choice(choice, chosen);
        return true;
      }
      GtkFileChooserAction action = op == "save" ? GTK_FILE_CHOOSER_ACTION_SAVE
                                    : directory  ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                 : GTK_FILE_CHOOSER_ACTION_OPEN;
      std::string title = optional_string_arg(args, "title").value_or(op == "save" ? "Save File" : directory ? "Open Folder" : "Open File");
      GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                      op == "save" ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
      gtk_file_chooser_set_select_multiple(chooser, multiple);
      if (op == "save") gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (!directory) add_filters(chooser, args);
      if (auto start = optional_string_arg(args, "defaultPath")) {
        if (g_file_test(start->c_str(), G_FILE_TEST_IS_DIR)) {
          gtk_file_chooser_set_current_folder(chooser, start->c_str());
        } else if (op == "save") {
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
      g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), new Pending(std::move(choice)));
      gtk_widget_show(dialog);
      return true;
    }
    if (op == "message" || op == "ask" || op == "confirm") {
      auto message = string_arg(args, "message");
      if (!message) {
        call.respond(error_answer_text(message.error()));
        return true;
      }
      std::string kind = optional_string_arg(args, "kind").value_or("info");
      GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING
                            : op == "message" ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION;
      GtkButtonsType buttons = op == "message" ? GTK_BUTTONS_OK : op == "ask" ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK_CANCEL;
      GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, buttons, "%s", message->c_str());
      gtk_window_set_title(GTK_WINDOW(dialog), optional_string_arg(args, "title").value_or(app_.config().product_name).c_str());
      auto* pending = new Pending{std::move(call.respond), false, op == "message" ? 1 : 2, nullptr};
      g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), pending);
      gtk_widget_show(dialog);
      return true;
    }
    return false;
  }

 private:
  ShellApp& app_;
};

}  // namespace

std::unique_ptr<Plugin> make_dialog_plugin(ShellApp& app) { return std::make_unique<DialogPlugin>(app); }

}  // namespace quarvel::shell
