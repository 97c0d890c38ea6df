// The workspace: which documents are open and which is current. Document contents are
// added as the plug-ins that read them need them.
#include "handlers.h"
#include "state.h"

namespace {
using zrsim::detail::state;

bool validDocument(int document) {
  return document >= 0 && document < static_cast<int>(state().documents.size());
}
}  // namespace

ZRSIM_HANDLER(zrGetNumberOfDocsInWorkspace, int, ()) {
  return static_cast<int>(state().documents.size());
}

ZRSIM_HANDLER(zrGetDocumentType, int, (int document)) {
  if (!validDocument(document)) return 0;
  const std::string& type = state().documents[document];
  if (type == "FMR") return 1;
  if (type == "DMR") return 2;
  if (type == "VMR") return 3;
  if (type == "SRF") return 4;
  return 0;
}

ZRSIM_HANDLER(zrGetDocumentTypeName, const char*, (int document)) {
  return validDocument(document) ? state().documents[document].c_str() : "";
}

ZRSIM_HANDLER(zrGetIDOfCurrentDocument, int, ()) {
  return state().currentDocument;
}

ZRSIM_HANDLER(zrSetAsCurrentDocument, int, (int document)) {
  if (!validDocument(document)) return 0;
  state().currentDocument = document;
  return 1;
}

ZRSIM_HANDLER(zrDeleteNRVMPsOfCurrentVMR, int, ()) {
  state().documentCalls.push_back("zrDeleteNRVMPsOfCurrentVMR");
  return 1;
}
