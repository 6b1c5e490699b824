// The page's message boxes speak the program's Russian, whatever the
// system's language: the update question's two buttons among them.
#include "platform/linux/dialogs.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Looks the button up by its response id, so the tests don't depend on the order of the buttons. A
// missing button or label gives an empty string, because building a std::string from a null
// pointer is undefined.
std::string label_of(GtkWidget* dialog, int response) {
  GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
  const char* label = button ? gtk_button_get_label(GTK_BUTTON(button)) : nullptr;
  return label ? label : "";
}

TEST(MessageDialogs, ButtonsCarryTheProgramsOwnWords) {
  // gtk_init_check returns false when no display can be opened, where gtk_init would end the whole
  // test process.
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display (run under scripts/test-env)";
  GtkWidget* question = zvk::platform::new_message_dialog(
      nullptr, "ZVK", "Доступна версия ZVK 2.0.1. Установить сейчас? Приложение перезапустится.", true);
  EXPECT_EQ(label_of(question, GTK_RESPONSE_OK), "ОК");
  EXPECT_EQ(label_of(question, GTK_RESPONSE_CANCEL), "Отмена");
  EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(question))), "ZVK");
  gtk_widget_destroy(question);

  GtkWidget* alert = zvk::platform::new_message_dialog(nullptr, "ZVK", "Готово.", false);
  EXPECT_EQ(label_of(alert, GTK_RESPONSE_OK), "ОК");
  // With false as the last argument the dialog has no cancel button at all, so the lookup by
  // response gives null.
  EXPECT_EQ(gtk_dialog_get_widget_for_response(GTK_DIALOG(alert), GTK_RESPONSE_CANCEL), nullptr);
  gtk_widget_destroy(alert);
}

}  // namespace
