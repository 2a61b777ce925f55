#include "plugin/PageChangeResponder.h"

HRESULT CPageChangeResponder::OnPageChange(DWORD, CPageResultsHandler&, CKivoraPluginInstance* instance, BYTE,
                                           BYTE, BYTE, std::shared_ptr<CInfoBarMode>& bar) {
  bar.reset();
  return instance ? S_OK : E_INVALIDARG;
}
