/*
 * Fills the globals Form1 and Form2; BitBtn2Click throws while Form2 is null.
 */
#include "app/startup.h"

#include "app/form1.h"
#include "app/form2.h"

namespace kwt {

void CreateForms(ui::TApplication& application) {
  Form1 = application.CreateForm<TForm1>();
  Form2 = application.CreateForm<TForm2>();
}

}  // namespace kwt
