// kiv2VCLGUIFunctions: the dialog library of the "Internal" unit. Scripts
// talk to their user through six functions: a plain message, a text prompt,
// and message boxes for errors, information, yes/no questions and OK/Cancel
// confirmations.
//
// The engine shows no windows itself. The host installs an IDialogProvider
// in its configuration (TConfiguration::DialogProvider); every program
// compiled with that configuration carries the pointer and the dialog
// functions hand their texts to it. The host keeps the provider alive while
// its programs run. A program without a provider raises a host error at the
// call (NoDialogProviderText), which a script can catch like any other.
// The library's function classes are in kiv2VCLGUIFunctionsNodes.h.
#pragma once

#include <functional>
#include <string>

class TProgram;

// The windows a host offers to scripts. Every operation is modal: it returns
// when the user has closed the window.
class IDialogProvider {
public:
  virtual ~IDialogProvider() = default;
  // A simple message with the application's title as caption and one OK
  // button.
  virtual void ShowMessage(const std::string &msg) = 0;
  // A prompt with caption, label and an edit field holding aDefault; the
  // edited text when the user confirms with OK, aDefault otherwise.
  virtual std::string InputBox(const std::string &aCaption, const std::string &aPrompt,
                               const std::string &aDefault) = 0;
  // Message box "Error", error icon, OK button.
  virtual void ErrorDlg(const std::string &msg) = 0;
  // Message box "Information", information icon, OK button.
  virtual void InformationDlg(const std::string &msg) = 0;
  // Message box "Question", question icon, Yes and No: true exactly for Yes.
  virtual bool QuestionDlg(const std::string &msg) = 0;
  // Message box "Confirmation", question icon, OK and Cancel: true exactly for
  // OK.
  virtual bool OkCancelDlg(const std::string &msg) = 0;
  // Called before every operation with the stop request of the run that asks
  // (any thread may call it, for as long as the operation lasts). A provider
  // that waits for its user checks it now and then and gives up waiting once
  // it reads true; its answer is then ignored and the run ends with its stop.
  // The default ignores it.
  virtual void WatchStop(std::function<bool()> stopRequested) { (void)stopRequested; }
};

// The error of a dialog function called in a program whose host installed no
// provider.
inline constexpr const char *NoDialogProviderText = "No dialog provider installed: this host cannot show dialogs";

// The provider of the program that runs a call; raises the error above when
// there is none.
IDialogProvider &DialogProviderOf(TProgram *prog);

// Registers the 6 dialog functions with the "Internal" unit; called once at
// start-up.
void RegisterGUIFunctions();
