// Whole-drive handles on CD drive letters and DosDevIOCtl routed to the CD-ROM driver.
#include <algorithm>

#include "platform/dos/dos_internal.h"

namespace dos {

APIRET OpenDevice(const ResolvedPath& path, HFILE* phf, ULONG* pulAction) {
  std::shared_ptr<cdromdrv::Device> device = cdromdrv::OpenDevice(path.drive->cd);
  if (!device) return ERROR_GEN_FAILURE;
  auto handle = std::make_shared<Handle>();
  handle->kind = Handle::Kind::kDevice;
  handle->drive = path.drive;
  handle->device = std::move(device);
  if (pulAction) *pulAction = FILE_EXISTED;
  *phf = RegisterHandle(std::move(handle));
  return NO_ERROR;
}

}  // namespace dos

APIRET DosDevIOCtl(HFILE hDevice, ULONG category, ULONG function, void* pParams, ULONG cbParmLenMax,
                   ULONG* pcbParmLen, void* pData, ULONG cbDataLenMax, ULONG* pcbDataLen) {
  // The handle stays alive for the call even if another thread closes it meanwhile.
  const auto handle = dos::LookupHandle(hDevice);
  if (!handle) return ERROR_INVALID_HANDLE;
  if (handle->kind != dos::Handle::Kind::kDevice) return ERROR_INVALID_FUNCTION;

  ULONG parmLen = pParams ? cbParmLenMax : 0;
  if (pParams && pcbParmLen) parmLen = std::min(parmLen, *pcbParmLen);
  const ULONG dataLen = pData ? cbDataLenMax : 0;
  ULONG filled = 0;
  const ULONG rc = handle->device->IOCtl(category, function, pParams, parmLen, pData, dataLen, &filled);
  if (pcbParmLen) *pcbParmLen = parmLen;
  if (pcbDataLen) *pcbDataLen = std::min(filled, dataLen);
  return rc;
}
