// Dialogs from templates: dialog units to pixels, controls in template order, WM_INITDLG.
#include "platform/pm/model.h"

namespace pm {

namespace {

// Dialog units: a quarter of the system font's average character width across, an eighth of
// its height up.
LONG UnitsX(LONG v, const Metrics& m) { return v * m.charWidth / 4; }
LONG UnitsY(LONG v, const Metrics& m) { return v * m.charHeight / 8; }

// The program's name for control `id` of dialog template `dialog`, or empty.
std::string AccessibleNameFor(USHORT dialog, USHORT id) {
  const RESOURCEDEF* res = FindResource(RT_ACCNAMES, dialog);
  const auto* names = res ? static_cast<const ACCNAMEDEF*>(res->pData) : nullptr;
  for (; names && names->id != 0; ++names) {
    if (names->id == id && names->name) return names->name;
  }
  return std::string();
}

}  // namespace

MRESULT DialogClassProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

}  // namespace pm

using namespace pm;

HWND WinCreateDlg(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, const DLGTEMPLATEDEF* pdlgt,
                  void* pCreateParams) {
  if (!pdlgt) return 0;
  const Metrics metrics = ViewMetrics();
  CreateArgs args;
  args.parent = hwndParent;
  args.cls = WC_DIALOG;
  args.text = pdlgt->pszText ? pdlgt->pszText : "";
  args.style = pdlgt->flStyle;
  args.x = UnitsX(pdlgt->x, metrics);
  args.y = UnitsY(pdlgt->y, metrics);
  args.cx = UnitsX(pdlgt->cx, metrics);
  args.cy = UnitsY(pdlgt->cy, metrics);
  args.owner = hwndOwner;
  args.insertBehind = HWND_TOP;
  args.id = pdlgt->id;
  args.proc = pfnDlgProc ? pfnDlgProc : DialogClassProc;
  args.sendCreate = false;  // a dialog procedure learns of its creation by WM_INITDLG
  const ULONG frameFlags = pdlgt->flFrameCtlData;
  args.init = [frameFlags](Window& w) { w.frameFlags = frameFlags; };
  HWND dlg = CreateWindowRecord(args);
  if (!dlg) return 0;

  HWND focus = 0;
  for (USHORT i = 0; pdlgt->pItems && i < pdlgt->cItems; ++i) {
    const DLGITEMDEF& item = pdlgt->pItems[i];
    CreateArgs c;
    c.parent = dlg;
    c.cls = item.pszClass ? item.pszClass : "";
    c.text = item.pszText ? item.pszText : "";
    c.style = item.flStyle;
    c.x = UnitsX(item.x, metrics);
    c.y = UnitsY(item.y, metrics);
    c.cx = UnitsX(item.cx, metrics);
    c.cy = UnitsY(item.cy, metrics);
    c.owner = dlg;
    c.insertBehind = HWND_BOTTOM;  // template order is z-order, first item on top
    c.id = item.id;
    c.ctlData = item.pCtlData;
    c.presParams = item.pPresParams;
    c.presParamCount = item.cPresParams;
    if (std::string name = AccessibleNameFor(pdlgt->id, item.id); !name.empty()) {
      c.init = [name = std::move(name)](Window& w) { w.accessibleName = name; };
    }
    HWND control = CreateWindowRecord(c);
    if (!control) {
      WinDestroyWindow(dlg);  // a dialog is whole or not at all
      return 0;
    }
    if (pdlgt->idFocus != 0 && item.id == pdlgt->idFocus) focus = control;
  }
  if (focus) WinSetFocus(HWND_DESKTOP, focus);
  WinSendMsg(dlg, WM_INITDLG, MPFROMHWND(focus), pCreateParams);
  return dlg;
}

HWND WinLoadDlg(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                void* pCreateParams) {
  if (hmod != 0) return 0;  // only the program's own resources exist here
  const RESOURCEDEF* res = FindResource(RT_DIALOG, idDlg);
  if (!res || !res->pData) return 0;
  return WinCreateDlg(hwndParent, hwndOwner, pfnDlgProc, static_cast<const DLGTEMPLATEDEF*>(res->pData),
                      pCreateParams);
}

MRESULT WinDefDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG:
      return MRFROMLONG(FALSE);
    case WM_COMMAND:
    case WM_CONTROL:
      return nullptr;
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}
