// Logon and table-password dialogs (see rcui_dialog.h).
#include "driver/odbc/rcui_dialog.h"

#include "driver/odbc/rcconn.h"
#include "driver/core/rcmsgid.h"
#include "driver/core/rcstrings.h"
#include "platform/memory.h"

#include <algorithm>
#include <cstring>

namespace {

// A password field's answer is wiped before its string goes. The field is
// made large enough at first for any answer a provider writes into it, so
// that no shorter block with a part of the password is left behind.
constexpr size_t kPasswordRoom = 1024;
// Overwrites in place the current characters of every hidden field that holds a value, so a typed
// password is cleared before the vector and its strings are freed. Visible fields such as the user
// name are left as they are. It runs on every dialog outcome, OK or not.
void WipeHidden(std::vector<PlatDialogField> &fields)
{
    for (PlatDialogField &f : fields)
        if (f.hidden && !f.value.empty())
            PlatWipe(f.value.data(), f.value.size());
}

// Copies the smallest of the value's length, the field limit and size - 1, then always terminates.
// For example, a 40-character answer with limit 30 into a 64-byte buffer copies 30 and writes the
// terminator at out[30]. Callers must pass size of at least 1, since size - 1 is unsigned.
void CopyBounded(const std::string &value, size_t limit, char *out, size_t size)
{
    size_t n = std::min({value.size(), limit, size - 1});
    std::memcpy(out, value.data(), n);
    out[n] = '\0';
}

} // namespace

void rcLoginModel::Init(const char *uid, const char *pwd)
{
    // Rebuilds both fields on each call so index 0 is always the user name and index 1 the
    // password, the order Apply reads.
    fields.assign(2, PlatDialogField{});
    fields[0].label = "&Name:";
    fields[0].limit = kRcLoginUserMax;
    fields[0].enabled = askUser;
    fields[1].label = "&Password:";
    fields[1].limit = kRcLoginPasswordMax;
    fields[1].hidden = true;
    fields[1].value.reserve(kPasswordRoom);
    fields[1].enabled = askPassword;
    bool haveUser = uid && *uid;
    bool havePassword = pwd && *pwd;
    // Prefills only when both parts are asked for and both are given. With a user id but no
    // password, both fields start empty. strnlen reads at most each field's limit from the source.
    if (askUser && haveUser && askPassword && havePassword) {
        fields[0].value.assign(uid, strnlen(uid, kRcLoginUserMax));
        fields[1].value.assign(pwd, strnlen(pwd, kRcLoginPasswordMax));
    }
    // Focus goes to the name field whenever anything asked for is missing. An absent password
    // therefore also lands on field 0, because nothing was prefilled.
    if ((askUser && !haveUser) || (askPassword && !havePassword))
        focus = 0;
    else
        focus = 1;
}

void rcLoginModel::Apply(char *uid, size_t uidSize, char *pwd, size_t pwdSize) const
{
    CopyBounded(fields[0].value, kRcLoginUserMax, uid, uidSize);
    CopyBounded(fields[1].value, kRcLoginPasswordMax, pwd, pwdSize);
}

int rcUiLoginDialog(rcConn *conn, rcLoginBuffer *login, void *)
{
    // Neither part required means no dialog and success; the window argument is never read.
    if (!conn->userRequired && !conn->passwordRequired)
        return 0;
    rcLoginModel model;
    model.askUser = conn->userRequired != 0;
    model.askPassword = conn->passwordRequired != 0;
    model.Init(login->uid, login->pwd);
    int result = PlatDialogCurrent()->Run("Logon", model.fields, model.focus);
    if (result == PLAT_DIALOG_OK)
        model.Apply(login->uid, sizeof login->uid, login->pwd, sizeof login->pwd);
    WipeHidden(model.fields);
    // Only Cancel keeps its own code; every other non-OK result becomes PLAT_DIALOG_FAILED.
    if (result != PLAT_DIALOG_OK)
        return result == PLAT_DIALOG_CANCEL ? PLAT_DIALOG_CANCEL : PLAT_DIALOG_FAILED;
    return 0;
}

int rcUiTablePasswordDialog(void *, const char *table, char *password, size_t size)
{
    std::vector<PlatDialogField> fields(1);
    // A null table name yields a label with an empty name part.
    fields[0].label =
        std::string(rcUtlLoadString(RC_TXT_TABLE_LABEL)) + (table ? table : "") + " &Password";
    fields[0].limit = kRcLoginPasswordMax;
    fields[0].hidden = true;
    fields[0].value.reserve(kPasswordRoom);
    bool ok = PlatDialogCurrent()->Run("Password", fields, 0) == PLAT_DIALOG_OK;
    // The answer is written only on OK and only into a non-null buffer with a nonzero size. This
    // keeps CopyBounded's size - 1 from wrapping. Any non-OK result returns -1.
    if (ok && password && size)
        CopyBounded(fields[0].value, kRcLoginPasswordMax, password, size);
    WipeHidden(fields);
    return ok ? 0 : -1;
}

void rcUiErrorBox(const char *text)
{
    PlatDialogCurrent()->Message(rcUtlLoadString(RC_TXT_LOGON_ERROR), text ? text : "");
}
