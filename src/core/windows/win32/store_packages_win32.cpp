// The package manager and the package catalog through the Windows Runtime. MinGW-w64 declares
// none of Windows.Management.Deployment or Windows.ApplicationModel, nor the parameterized
// interfaces over them, so the ones called here are declared below (see winrt_abi.hpp).
#include "core/windows/win32/winrt_abi.hpp"

#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <string>

#include "core/windows/win32/wide.hpp"
#include "core/windows/win32/win32_facilities.hpp"

namespace pelmor::windows::win32 {
namespace {

using WinRtBoolean = unsigned char;  // the runtime's 1-byte Boolean

// Windows.Management.Deployment, Windows.ApplicationModel and the parameterized instances over
// them (IIDs of the instances as the SDK's headers state them).
constexpr GUID kIidStorePackageManager = winrt::iid("9A7D4B65-5E8F-4FC7-A2E5-7F6925CB8B53");
constexpr GUID kIidStorePackageManager2 = winrt::iid("F7AAD08D-0840-46F2-B5D8-CAD47693A095");
constexpr GUID kIidStoreDeploymentResult = winrt::iid("2563B9AE-B77D-4C1F-8A7B-20E6AD515EF3");
constexpr GUID kIidStorePackage2 = winrt::iid("A6612FB6-7688-4ACE-95FB-359538E7AA01");
constexpr GUID kIidStorePackage4 = winrt::iid("65AED1AE-B95B-450C-882B-6255187F397E");
constexpr GUID kIidStorePackage8 = winrt::iid("2C584F7B-CE2A-4BE6-A093-77CFBB2A7EA1");
constexpr GUID kIidStorePackageCatalogStatics =
    winrt::iid("A18C9696-E65B-4634-BA21-5E63EB7244A7");
// Windows.Foundation.Uri's factory (its default interface, IUriRuntimeClass, is only passed on).
constexpr GUID kIidStoreUriFactory = winrt::iid("44A9796F-723E-4FDF-A218-033E75B0C084");
// IIterable<Package>, IIterator<Package>: what every find call returns and its walk.
constexpr GUID kIidStoreIterablePackage = winrt::iid("69AD6AA7-0C49-5F27-A5EB-EF4D59467B6D");
constexpr GUID kIidStoreIteratorPackage = winrt::iid("0217F069-025C-5EE6-A87F-E782E3B623AE");
// IAsyncOperationWithProgress<DeploymentResult, DeploymentProgress> and its completed handler.
constexpr GUID kIidStoreDeploymentOperation = winrt::iid("5A97AAB7-B6EA-55AC-A5DC-D5B164D94E94");
constexpr GUID kIidStoreDeploymentCompleted = winrt::iid("6E1C7129-61E0-5D88-9FD4-F3CE65A05719");
// TypedEventHandler<PackageCatalog, Package...EventArgs>, in the order of StoreCatalogEvent.
constexpr GUID kIidStoreCatalogHandlers[] = {
    winrt::iid("A8A900C6-DA0B-5BCC-A71A-BE0B9265D87A"),   // installing
    winrt::iid("C23E15F6-C618-522A-82AB-4FAB36665CE5"),   // updating
    winrt::iid("BD636CF1-541F-53EA-8EFC-E1604A395B1A"),   // uninstalling
    winrt::iid("B32D7D63-CD0E-5C2E-A251-FB8D290824E4")};  // status changed

static_assert(kIidStorePackageManager.Data1 == 0x9A7D4B65 &&
              kIidStorePackageManager.Data4[7] == 0x53);
static_assert(kIidStoreUriFactory.Data1 == 0x44A9796F && kIidStoreUriFactory.Data4[7] == 0x84);
static_assert(kIidStoreDeploymentOperation.Data1 == 0x5A97AAB7 &&
              kIidStoreDeploymentOperation.Data3 == 0x55AC &&
              kIidStoreDeploymentOperation.Data4[7] == 0x94);

constexpr INT32 kStoreAsyncStarted = 0;
constexpr INT32 kStoreAsyncError = 3;

struct StoreEventToken {
  INT64 value;
};
static_assert(sizeof(StoreEventToken) == 8);

struct StorePackageVersionAbi {
  UINT16 major, minor, build, revision;
};
static_assert(sizeof(StorePackageVersionAbi) == 8);

using winrt::InspectableSlots;
using winrt::Slot;
using winrt::UnknownSlots;

struct StorePackageIdAbi;
struct StorePackageAbi;
struct StorePackage2Abi;
struct StorePackage4Abi;
struct StorePackage8Abi;
struct StoreIterableAbi;
struct StoreIteratorAbi;
struct StorePackageManagerAbi;
struct StorePackageManager2Abi;
struct StoreDeploymentOperationAbi;
struct StoreAsyncInfoAbi;
struct StoreDeploymentResultAbi;
struct StoreCompletedHandlerAbi;
struct StoreCatalogStaticsAbi;
struct StoreCatalogAbi;
struct StoreInstallingArgsAbi;
struct StoreUpdatingArgsAbi;
struct StoreUninstallingArgsAbi;
struct StoreStatusChangedArgsAbi;
struct StoreUriFactoryAbi;
struct StoreUriAbi;
struct StoreUriIterableAbi;  // IIterable<Uri>: only ever passed as null here

struct StorePackageIdVtbl {
  InspectableSlots<StorePackageIdAbi> base;
  HRESULT(STDMETHODCALLTYPE* get_Name)(StorePackageIdAbi*, HSTRING*);                     // 6
  HRESULT(STDMETHODCALLTYPE* get_Version)(StorePackageIdAbi*, StorePackageVersionAbi*);   // 7
  Slot get_Architecture;                                                                   // 8
  Slot get_ResourceId;                                                                     // 9
  Slot get_Publisher;                                                                      // 10
  Slot get_PublisherId;                                                                    // 11
  HRESULT(STDMETHODCALLTYPE* get_FullName)(StorePackageIdAbi*, HSTRING*);                 // 12
  HRESULT(STDMETHODCALLTYPE* get_FamilyName)(StorePackageIdAbi*, HSTRING*);               // 13
};
struct StorePackageIdAbi {
  const StorePackageIdVtbl* vtbl;
};
static_assert(winrt::slot_count(sizeof(StorePackageIdVtbl)) == 14);
static_assert(offsetof(StorePackageIdVtbl, get_FullName) == 12 * sizeof(void*));
static_assert(offsetof(StorePackageIdVtbl, get_FamilyName) == 13 * sizeof(void*));

struct StorePackageVtbl {
  InspectableSlots<StorePackageAbi> base;
  HRESULT(STDMETHODCALLTYPE* get_Id)(StorePackageAbi*, StorePackageIdAbi**);   // 6
  Slot get_InstalledLocation;                                                   // 7
  HRESULT(STDMETHODCALLTYPE* get_IsFramework)(StorePackageAbi*, WinRtBoolean*);  // 8
  Slot get_Dependencies;                                                        // 9
};
struct StorePackageAbi {
  const StorePackageVtbl* vtbl;
};
static_assert(winrt::slot_count(sizeof(StorePackageVtbl)) == 10);

struct StorePackage2Vtbl {
  InspectableSlots<StorePackage2Abi> base;
  HRESULT(STDMETHODCALLTYPE* get_DisplayName)(StorePackage2Abi*, HSTRING*);           // 6
  HRESULT(STDMETHODCALLTYPE* get_PublisherDisplayName)(StorePackage2Abi*, HSTRING*);  // 7
  Slot own[5];                                                                         // 8 to 12
};
struct StorePackage2Abi {
  const StorePackage2Vtbl* vtbl;
};
static_assert(winrt::slot_count(sizeof(StorePackage2Vtbl)) == 13);

struct StorePackage4Vtbl {
  InspectableSlots<StorePackage4Abi> base;
  HRESULT(STDMETHODCALLTYPE* get_SignatureKind)(StorePackage4Abi*, INT32*);  // 6
  Slot get_IsOptional;                                                        // 7
  Slot VerifyContentIntegrityAsync;                                           // 8
};
struct StorePackage4Abi {
  const StorePackage4Vtbl* vtbl;
};
static_assert(winrt::slot_count(sizeof(StorePackage4Vtbl)) == 9);

struct StorePackage8Vtbl {
  InspectableSlots<StorePackage8Abi> base;
  Slot locations[3];                                                           // 6 to 8
  HRESULT(STDMETHODCALLTYPE* get_InstalledPath)(StorePackage8Abi*, HSTRING*);  // 9
  Slot own[8];                                                                 // 10 to 17
};
struct StorePackage8Abi {
  const StorePackage8Vtbl* vtbl;
};
static_assert(winrt::slot_count(sizeof(StorePackage8Vtbl)) == 18);
static_assert(offsetof(StorePackage8Vtbl, get_InstalledPath) == 9 * sizeof(void*));

struct StoreIteratorVtbl {
  InspectableSlots<StoreIteratorAbi> base;
  HRESULT(STDMETHODCALLTYPE* get_Current)(StoreIteratorAbi*, StorePackageAbi**);  // 6
  HRESULT(STDMETHODCALLTYPE* get_HasCurrent)(StoreIteratorAbi*, WinRtBoolean*);   // 7
  HRESULT(STDMETHODCALLTYPE* MoveNext)(StoreIteratorAbi*, WinRtBoolean*);         // 8
  Slot GetMany;                                                                   // 9
};
struct StoreIteratorAbi {
  const StoreIteratorVtbl* vtbl;
};
static_assert(winrt::slot_count(sizeof(StoreIteratorVtbl)) == 10);

struct StoreIterableVtbl {
  InspectableSlots<StoreIterableAbi> base;
  HRESULT(STDMETHODCALLTYPE* First)(StoreIterableAbi*, StoreIteratorAbi**);  // 6
};
struct StoreIterableAbi {
  const StoreIterableVtbl* vtbl;
};
static_assert(winrt::slot_count(sizeof(StoreIterableVtbl)) == 7);

struct StoreDeploymentResultVtbl {
  InspectableSlots<StoreDeploymentResultAbi> base;
  HRESULT(STDMETHODCALLTYPE* get_ErrorText)(StoreDeploymentResultAbi*, HSTRING*);         // 6
  HRESULT(STDMETHODCALLTYPE* get_ActivityId)(StoreDeploymentResultAbi*, GUID*);           // 7
  HRESULT(STDMETHODCALLTYPE* get_ExtendedErrorCode)(StoreDeploymentResultAbi*, HRESULT*);  // 8
};
struct StoreDeploymentResultAbi {
  const StoreDeploymentResultVtbl* vtbl;
};
static_assert(winrt::slot_count(sizeof(StoreDeploymentResultVtbl)) == 9);

struct StoreCompletedHandlerVtbl {
  UnknownSlots<StoreCompletedHandlerAbi> base;
  HRESULT(STDMETHODCALLTYPE* Invoke)(StoreCompletedHandlerAbi*, StoreDeploymentOperationAbi*,
                                     INT32 status);  // 3
};
struct StoreCompletedHandlerAbi {
  const StoreCompletedHandlerVtbl* vtbl;
};
static_assert(winrt::slot_count(sizeof(StoreCompletedHandlerVtbl)) == 4);

struct StoreDeploymentOperationVtbl {
  InspectableSlots<StoreDeploymentOperationAbi> base;
  Slot put_Progress;  // 6
  Slot get_Progress;  // 7
  HRESULT(STDMETHODCALLTYPE* put_Completed)(StoreDeploymentOperationAbi*,
                                            StoreCompletedHandlerAbi*);  // 8
  Slot get_Completed;                                                    // 9
  HRESULT(STDMETHODCALLTYPE* GetResults)(StoreDeploymentOperationAbi*,
                                         StoreDeploymentResultAbi**);  // 10
};
struct StoreDeploymentOperationAbi {
  const StoreDeploymentOperationVtbl* vtbl;
};
static_assert(winrt::slot_count(sizeof(StoreDeploymentOperationVtbl)) == 11);

struct StoreAsyncInfoVtbl {
  InspectableSlots<StoreAsyncInfoAbi> base;
  Slot get_Id;                                                                // 6
  HRESULT(STDMETHODCALLTYPE* get_Status)(StoreAsyncInfoAbi*, INT32*);         // 7
  HRESULT(STDMETHODCALLTYPE* get_ErrorCode)(StoreAsyncInfoAbi*, HRESULT*);    // 8
  Slot Cancel;                                                                // 9
  HRESULT(STDMETHODCALLTYPE* Close)(StoreAsyncInfoAbi*);                      // 10
};
struct StoreAsyncInfoAbi {
  const StoreAsyncInfoVtbl* vtbl;
};
static_assert(winrt::slot_count(sizeof(StoreAsyncInfoVtbl)) == 11);

struct StorePackageManagerVtbl {
  InspectableSlots<StorePackageManagerAbi> base;
  Slot AddPackageAsync;     // 6
  Slot UpdatePackageAsync;  // 7
  HRESULT(STDMETHODCALLTYPE* RemovePackageAsync)(StorePackageManagerAbi*, HSTRING,
                                                 StoreDeploymentOperationAbi**);  // 8
  Slot StagePackageAsync;                                                         // 9
  HRESULT(STDMETHODCALLTYPE* RegisterPackageAsync)(StorePackageManagerAbi*, StoreUriAbi* manifest,
                                                   StoreUriIterableAbi* dependencies,
                                                   UINT32 options,
                                                   StoreDeploymentOperationAbi**);  // 10
  HRESULT(STDMETHODCALLTYPE* FindPackages)(StorePackageManagerAbi*, StoreIterableAbi**);  // 11
  HRESULT(STDMETHODCALLTYPE* FindPackagesByUserSecurityId)(StorePackageManagerAbi*, HSTRING,
                                                           StoreIterableAbi**);  // 12
  Slot own[9];                                                                   // 13 to 21
};
struct StorePackageManagerAbi {
  const StorePackageManagerVtbl* vtbl;
};
static_assert(winrt::slot_count(sizeof(StorePackageManagerVtbl)) == 22);
static_assert(offsetof(StorePackageManagerVtbl, FindPackagesByUserSecurityId) ==
              12 * sizeof(void*));
static_assert(offsetof(StorePackageManagerVtbl, RegisterPackageAsync) == 10 * sizeof(void*));

struct StoreUriFactoryVtbl {
  InspectableSlots<StoreUriFactoryAbi> base;
  HRESULT(STDMETHODCALLTYPE* CreateUri)(StoreUriFactoryAbi*, HSTRING, StoreUriAbi**);  // 6
  Slot CreateWithRelativeUri;                                                          // 7
};
struct StoreUriFactoryAbi {
  const StoreUriFactoryVtbl* vtbl;
};
static_assert(winrt::slot_count(sizeof(StoreUriFactoryVtbl)) == 8);

struct StoreUriVtbl {
  InspectableSlots<StoreUriAbi> base;
  HRESULT(STDMETHODCALLTYPE* get_AbsoluteUri)(StoreUriAbi*, HSTRING*);  // 6
  Slot own[16];                                                         // 7 to 22
};
struct StoreUriAbi {
  const StoreUriVtbl* vtbl;
};
static_assert(winrt::slot_count(sizeof(StoreUriVtbl)) == 23);

struct StorePackageManager2Vtbl {
  InspectableSlots<StorePackageManager2Abi> base;
  HRESULT(STDMETHODCALLTYPE* RemovePackageWithOptionsAsync)(StorePackageManager2Abi*, HSTRING,
                                                            UINT32,
                                                            StoreDeploymentOperationAbi**);  // 6
  Slot StagePackageWithOptionsAsync;                                                         // 7
  Slot RegisterPackageByFullNameAsync;                                                       // 8
  HRESULT(STDMETHODCALLTYPE* FindPackagesWithPackageTypes)(StorePackageManager2Abi*, UINT32,
                                                           StoreIterableAbi**);  // 9
  HRESULT(STDMETHODCALLTYPE* FindPackagesByUserSecurityIdWithPackageTypes)(
      StorePackageManager2Abi*, HSTRING, UINT32, StoreIterableAbi**);  // 10
  Slot own[5];                                                         // 11 to 15
};
struct StorePackageManager2Abi {
  const StorePackageManager2Vtbl* vtbl;
};
static_assert(winrt::slot_count(sizeof(StorePackageManager2Vtbl)) == 16);
static_assert(offsetof(StorePackageManager2Vtbl, FindPackagesByUserSecurityIdWithPackageTypes) ==
              10 * sizeof(void*));

struct StoreCatalogStaticsVtbl {
  InspectableSlots<StoreCatalogStaticsAbi> base;
  Slot OpenForCurrentPackage;                                                         // 6
  HRESULT(STDMETHODCALLTYPE* OpenForCurrentUser)(StoreCatalogStaticsAbi*, StoreCatalogAbi**);  // 7
};
struct StoreCatalogStaticsAbi {
  const StoreCatalogStaticsVtbl* vtbl;
};
static_assert(winrt::slot_count(sizeof(StoreCatalogStaticsVtbl)) == 8);

using StoreCatalogAdd = HRESULT(STDMETHODCALLTYPE*)(StoreCatalogAbi*, void* handler,
                                                    StoreEventToken*);
using StoreCatalogRemove = HRESULT(STDMETHODCALLTYPE*)(StoreCatalogAbi*, StoreEventToken);
struct StoreCatalogVtbl {
  InspectableSlots<StoreCatalogAbi> base;
  Slot add_PackageStaging;                      // 6
  Slot remove_PackageStaging;                   // 7
  StoreCatalogAdd add_PackageInstalling;        // 8
  StoreCatalogRemove remove_PackageInstalling;  // 9
  StoreCatalogAdd add_PackageUpdating;          // 10
  StoreCatalogRemove remove_PackageUpdating;    // 11
  StoreCatalogAdd add_PackageUninstalling;      // 12
  StoreCatalogRemove remove_PackageUninstalling;  // 13
  StoreCatalogAdd add_PackageStatusChanged;       // 14
  StoreCatalogRemove remove_PackageStatusChanged;  // 15
};
struct StoreCatalogAbi {
  const StoreCatalogVtbl* vtbl;
};
static_assert(winrt::slot_count(sizeof(StoreCatalogVtbl)) == 16);
static_assert(offsetof(StoreCatalogVtbl, add_PackageInstalling) == 8 * sizeof(void*));

// Installing and uninstalling arguments share one layout.
template <class Self>
struct StoreProgressArgsVtbl {
  InspectableSlots<Self> base;
  HRESULT(STDMETHODCALLTYPE* get_ActivityId)(Self*, GUID*);              // 6
  HRESULT(STDMETHODCALLTYPE* get_Package)(Self*, StorePackageAbi**);     // 7
  HRESULT(STDMETHODCALLTYPE* get_Progress)(Self*, DOUBLE*);              // 8
  HRESULT(STDMETHODCALLTYPE* get_IsComplete)(Self*, WinRtBoolean*);      // 9
  HRESULT(STDMETHODCALLTYPE* get_ErrorCode)(Self*, HRESULT*);            // 10
};
struct StoreInstallingArgsAbi {
  const StoreProgressArgsVtbl<StoreInstallingArgsAbi>* vtbl;
};
struct StoreUninstallingArgsAbi {
  const StoreProgressArgsVtbl<StoreUninstallingArgsAbi>* vtbl;
};
static_assert(winrt::slot_count(sizeof(StoreProgressArgsVtbl<StoreInstallingArgsAbi>)) == 11);

struct StoreUpdatingArgsVtbl {
  InspectableSlots<StoreUpdatingArgsAbi> base;
  HRESULT(STDMETHODCALLTYPE* get_ActivityId)(StoreUpdatingArgsAbi*, GUID*);                 // 6
  HRESULT(STDMETHODCALLTYPE* get_SourcePackage)(StoreUpdatingArgsAbi*, StorePackageAbi**);  // 7
  HRESULT(STDMETHODCALLTYPE* get_TargetPackage)(StoreUpdatingArgsAbi*, StorePackageAbi**);  // 8
  HRESULT(STDMETHODCALLTYPE* get_Progress)(StoreUpdatingArgsAbi*, DOUBLE*);                 // 9
  HRESULT(STDMETHODCALLTYPE* get_IsComplete)(StoreUpdatingArgsAbi*, WinRtBoolean*);         // 10
  HRESULT(STDMETHODCALLTYPE* get_ErrorCode)(StoreUpdatingArgsAbi*, HRESULT*);               // 11
};
struct StoreUpdatingArgsAbi {
  const StoreUpdatingArgsVtbl* vtbl;
};
static_assert(winrt::slot_count(sizeof(StoreUpdatingArgsVtbl)) == 12);

struct StoreStatusChangedArgsVtbl {
  InspectableSlots<StoreStatusChangedArgsAbi> base;
  HRESULT(STDMETHODCALLTYPE* get_Package)(StoreStatusChangedArgsAbi*, StorePackageAbi**);  // 6
};
struct StoreStatusChangedArgsAbi {
  const StoreStatusChangedArgsVtbl* vtbl;
};
static_assert(winrt::slot_count(sizeof(StoreStatusChangedArgsVtbl)) == 7);

// ---- Results of the calls ----------------------------------------------------------------------

template <class T>
using StoreResult = base::Result<T, WindowsError>;

StoreResult<std::string> store_text_call(HRESULT result, winrt::HString& text) {
  if (FAILED(result)) return base::Unexpected(winrt::hresult_error(result));
  return text.text();
}

StoreResult<StoreGuid> store_guid_of(const GUID& guid) {
  StoreGuid out;
  out.data1 = guid.Data1;
  out.data2 = guid.Data2;
  out.data3 = guid.Data3;
  for (std::size_t i = 0; i < 8; ++i) out.data4[i] = guid.Data4[i];
  return out;
}

base::Result<std::wstring, WindowsError> store_wide(std::string_view text) { return to_wide(text); }

class Win32StorePackageId final : public StorePackageId {
 public:
  explicit Win32StorePackageId(winrt::Ref<StorePackageIdAbi> id) : id_(std::move(id)) {}
  StoreResult<std::string> full_name() override {
    winrt::HString text;
    return store_text_call(id_->vtbl->get_FullName(id_.get(), text.put()), text);
  }
  StoreResult<std::string> name() override {
    winrt::HString text;
    return store_text_call(id_->vtbl->get_Name(id_.get(), text.put()), text);
  }
  StoreResult<StorePackageVersion> version() override {
    StorePackageVersionAbi version{};
    HRESULT result = id_->vtbl->get_Version(id_.get(), &version);
    if (FAILED(result)) return base::Unexpected(winrt::hresult_error(result));
    return StorePackageVersion{version.major, version.minor, version.build, version.revision};
  }
  StoreResult<std::string> family_name() override {
    winrt::HString text;
    return store_text_call(id_->vtbl->get_FamilyName(id_.get(), text.put()), text);
  }

 private:
  winrt::Ref<StorePackageIdAbi> id_;
};

class Win32StorePackage final : public StorePackage {
 public:
  explicit Win32StorePackage(winrt::Ref<StorePackageAbi> package) : package_(std::move(package)) {}

  StoreResult<std::unique_ptr<StorePackageId>> id() override {
    winrt::Ref<StorePackageIdAbi> id;
    HRESULT result = package_->vtbl->get_Id(package_.get(), id.put());
    if (FAILED(result)) return base::Unexpected(winrt::hresult_error(result));
    if (!id) return std::unique_ptr<StorePackageId>();
    return std::unique_ptr<StorePackageId>(std::make_unique<Win32StorePackageId>(std::move(id)));
  }
  StoreResult<bool> is_framework() override {
    WinRtBoolean value = 0;
    HRESULT result = package_->vtbl->get_IsFramework(package_.get(), &value);
    if (FAILED(result)) return base::Unexpected(winrt::hresult_error(result));
    return value != 0;
  }
  StoreResult<std::string> display_name() override {
    winrt::Ref<StorePackage2Abi> second;
    if (HRESULT got = package_.query(kIidStorePackage2, second); FAILED(got) || !second) {
      return base::Unexpected(winrt::hresult_error(FAILED(got) ? got : E_NOINTERFACE));
    }
    winrt::HString text;
    return store_text_call(second->vtbl->get_DisplayName(second.get(), text.put()), text);
  }
  StoreResult<std::string> publisher_display_name() override {
    winrt::Ref<StorePackage2Abi> second;
    if (HRESULT got = package_.query(kIidStorePackage2, second); FAILED(got) || !second) {
      return base::Unexpected(winrt::hresult_error(FAILED(got) ? got : E_NOINTERFACE));
    }
    winrt::HString text;
    return store_text_call(second->vtbl->get_PublisherDisplayName(second.get(), text.put()),
                           text);
  }
  StoreResult<std::int32_t> signature_kind() override {
    winrt::Ref<StorePackage4Abi> fourth;
    if (HRESULT got = package_.query(kIidStorePackage4, fourth); FAILED(got) || !fourth) {
      return base::Unexpected(winrt::hresult_error(FAILED(got) ? got : E_NOINTERFACE));
    }
    INT32 kind = 0;
    HRESULT result = fourth->vtbl->get_SignatureKind(fourth.get(), &kind);
    if (FAILED(result)) return base::Unexpected(winrt::hresult_error(result));
    return kind;
  }
  StoreResult<std::string> installed_path() override {
    winrt::Ref<StorePackage8Abi> eighth;
    if (HRESULT got = package_.query(kIidStorePackage8, eighth); FAILED(got) || !eighth) {
      return base::Unexpected(winrt::hresult_error(FAILED(got) ? got : E_NOINTERFACE));
    }
    winrt::HString text;
    return store_text_call(eighth->vtbl->get_InstalledPath(eighth.get(), text.put()), text);
  }

 private:
  winrt::Ref<StorePackageAbi> package_;
};

StoreResult<std::unique_ptr<StorePackage>> store_package_answer(HRESULT result,
                                                                winrt::Ref<StorePackageAbi> got) {
  if (FAILED(result)) return base::Unexpected(winrt::hresult_error(result));
  if (!got) return std::unique_ptr<StorePackage>();
  return std::unique_ptr<StorePackage>(std::make_unique<Win32StorePackage>(std::move(got)));
}

// The walk of a returned collection: First, then HasCurrent, Current and MoveNext.
StoreResult<StorePackageList> store_walk(HRESULT found, winrt::Ref<StoreIterableAbi> collection) {
  if (FAILED(found)) return base::Unexpected(winrt::hresult_error(found));
  if (!collection) return base::Unexpected(WindowsError());
  winrt::Ref<StoreIteratorAbi> iterator;
  HRESULT result = collection->vtbl->First(collection.get(), iterator.put());
  if (FAILED(result)) return base::Unexpected(winrt::hresult_error(result));
  if (!iterator) return base::Unexpected(WindowsError());
  StorePackageList packages;
  WinRtBoolean has_current = 0;
  result = iterator->vtbl->get_HasCurrent(iterator.get(), &has_current);
  while (SUCCEEDED(result) && has_current != 0) {
    winrt::Ref<StorePackageAbi> package;
    result = iterator->vtbl->get_Current(iterator.get(), package.put());
    if (FAILED(result)) break;
    if (package) packages.push_back(std::make_unique<Win32StorePackage>(std::move(package)));
    result = iterator->vtbl->MoveNext(iterator.get(), &has_current);
  }
  if (FAILED(result)) return base::Unexpected(winrt::hresult_error(result));
  return packages;
}

class Win32StoreDeploymentResult final : public StoreDeploymentResult {
 public:
  explicit Win32StoreDeploymentResult(winrt::Ref<StoreDeploymentResultAbi> result)
      : result_(std::move(result)) {}
  StoreResult<std::int32_t> extended_error_code() override {
    HRESULT code = S_OK;
    HRESULT result = result_->vtbl->get_ExtendedErrorCode(result_.get(), &code);
    if (FAILED(result)) return base::Unexpected(winrt::hresult_error(result));
    return static_cast<std::int32_t>(code);
  }
  StoreResult<std::string> error_text() override {
    winrt::HString text;
    return store_text_call(result_->vtbl->get_ErrorText(result_.get(), text.put()), text);
  }
  StoreResult<StoreGuid> activity_id() override {
    GUID guid{};
    HRESULT result = result_->vtbl->get_ActivityId(result_.get(), &guid);
    if (FAILED(result)) return base::Unexpected(winrt::hresult_error(result));
    return store_guid_of(guid);
  }

 private:
  winrt::Ref<StoreDeploymentResultAbi> result_;
};

// The completed handler of a deployment: signals a manual-reset event. It holds the event itself,
// so a late call after the waiter has gone stays harmless.
struct StoreCompletedObject {
  const StoreCompletedHandlerVtbl* vtbl;
  std::atomic<ULONG> references;
  HANDLE done;
};

HRESULT STDMETHODCALLTYPE store_completed_query(StoreCompletedHandlerAbi* self, REFIID wanted,
                                                void** out) {
  if (out == nullptr) return E_POINTER;
  if (winrt::same_iid(wanted, winrt::kIidUnknown) ||
      winrt::same_iid(wanted, kIidStoreDeploymentCompleted) ||
      winrt::same_iid(wanted, winrt::kIidAgileObject)) {
    *out = self;
    self->vtbl->base.AddRef(self);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE store_completed_add_ref(StoreCompletedHandlerAbi* self) {
  auto* object = reinterpret_cast<StoreCompletedObject*>(self);
  return object->references.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG STDMETHODCALLTYPE store_completed_release(StoreCompletedHandlerAbi* self) {
  auto* object = reinterpret_cast<StoreCompletedObject*>(self);
  const ULONG left = object->references.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) {
    CloseHandle(object->done);
    delete object;
  }
  return left;
}

HRESULT STDMETHODCALLTYPE store_completed_invoke(StoreCompletedHandlerAbi* self,
                                                 StoreDeploymentOperationAbi*, INT32) {
  SetEvent(reinterpret_cast<StoreCompletedObject*>(self)->done);
  return S_OK;
}

constexpr StoreCompletedHandlerVtbl kStoreCompletedVtbl = {
    {store_completed_query, store_completed_add_ref, store_completed_release},
    store_completed_invoke};

class Win32StoreDeployment final : public StoreDeployment {
 public:
  explicit Win32StoreDeployment(winrt::Ref<StoreDeploymentOperationAbi> operation)
      : operation_(std::move(operation)) {}

  StoreResult<std::unique_ptr<StoreDeploymentResult>> wait_for_results() override {
    winrt::Ref<StoreAsyncInfoAbi> info;
    HRESULT result = operation_.query(winrt::kIidAsyncInfo, info);
    if (FAILED(result)) return base::Unexpected(winrt::hresult_error(result));
    if (!info) return base::Unexpected(WindowsError());
    INT32 status = kStoreAsyncStarted;
    result = info->vtbl->get_Status(info.get(), &status);
    if (FAILED(result)) return base::Unexpected(winrt::hresult_error(result));
    if (status == kStoreAsyncStarted) {
      HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      if (done == nullptr) return base::Unexpected(last_error());
      auto* handler = new StoreCompletedObject{&kStoreCompletedVtbl, 1, done};
      auto* as_abi = reinterpret_cast<StoreCompletedHandlerAbi*>(handler);
      // A handler set after completion runs at once, maybe before put_Completed returns.
      result = operation_->vtbl->put_Completed(operation_.get(), as_abi);
      if (SUCCEEDED(result)) WaitForSingleObject(done, INFINITE);
      as_abi->vtbl->base.Release(as_abi);
      if (FAILED(result)) return base::Unexpected(winrt::hresult_error(result));
      result = info->vtbl->get_Status(info.get(), &status);
      if (FAILED(result)) return base::Unexpected(winrt::hresult_error(result));
    }
    winrt::Ref<StoreDeploymentResultAbi> results;
    result = operation_->vtbl->GetResults(operation_.get(), results.put());
    if (FAILED(result) && status == kStoreAsyncError) {
      HRESULT own = S_OK;
      if (SUCCEEDED(info->vtbl->get_ErrorCode(info.get(), &own)) && FAILED(own)) result = own;
    }
    (void)info->vtbl->Close(info.get());
    if (FAILED(result)) return base::Unexpected(winrt::hresult_error(result));
    if (!results) return base::Unexpected(WindowsError());
    return std::unique_ptr<StoreDeploymentResult>(
        std::make_unique<Win32StoreDeploymentResult>(std::move(results)));
  }

 private:
  winrt::Ref<StoreDeploymentOperationAbi> operation_;
};

StoreResult<std::unique_ptr<StoreDeployment>> store_deployment_answer(
    HRESULT result, winrt::Ref<StoreDeploymentOperationAbi> operation) {
  if (FAILED(result)) return base::Unexpected(winrt::hresult_error(result));
  if (!operation) return std::unique_ptr<StoreDeployment>();
  return std::unique_ptr<StoreDeployment>(
      std::make_unique<Win32StoreDeployment>(std::move(operation)));
}

class Win32StoreUri final : public StoreUri {
 public:
  explicit Win32StoreUri(winrt::Ref<StoreUriAbi> uri) : uri_(std::move(uri)) {}
  StoreResult<std::string> absolute_uri() override {
    winrt::HString text;
    return store_text_call(uri_->vtbl->get_AbsoluteUri(uri_.get(), text.put()), text);
  }
  StoreUriAbi* get() const { return uri_.get(); }

 private:
  winrt::Ref<StoreUriAbi> uri_;
};

class Win32StorePackageManager final : public StorePackageManager {
 public:
  explicit Win32StorePackageManager(winrt::Ref<StorePackageManagerAbi> manager)
      : manager_(std::move(manager)) {}

  StoreResult<StorePackageList> find_packages_for_user_with_types(std::string_view user_sid,
                                                                  std::uint32_t types) override {
    winrt::Ref<StorePackageManager2Abi> second;
    if (HRESULT got = second_interface(second); FAILED(got)) {
      return base::Unexpected(winrt::hresult_error(got));
    }
    winrt::HString sid;
    if (HRESULT made = assign(sid, user_sid); FAILED(made)) {
      return base::Unexpected(winrt::hresult_error(made));
    }
    winrt::Ref<StoreIterableAbi> found;
    HRESULT result = second->vtbl->FindPackagesByUserSecurityIdWithPackageTypes(
        second.get(), sid.get(), types, found.put());
    return store_walk(result, std::move(found));
  }
  StoreResult<StorePackageList> find_packages_for_user(std::string_view user_sid) override {
    winrt::HString sid;
    if (HRESULT made = assign(sid, user_sid); FAILED(made)) {
      return base::Unexpected(winrt::hresult_error(made));
    }
    winrt::Ref<StoreIterableAbi> found;
    HRESULT result =
        manager_->vtbl->FindPackagesByUserSecurityId(manager_.get(), sid.get(), found.put());
    return store_walk(result, std::move(found));
  }
  StoreResult<StorePackageList> find_packages_with_types(std::uint32_t types) override {
    winrt::Ref<StorePackageManager2Abi> second;
    if (HRESULT got = second_interface(second); FAILED(got)) {
      return base::Unexpected(winrt::hresult_error(got));
    }
    winrt::Ref<StoreIterableAbi> found;
    HRESULT result = second->vtbl->FindPackagesWithPackageTypes(second.get(), types, found.put());
    return store_walk(result, std::move(found));
  }
  StoreResult<StorePackageList> find_packages() override {
    winrt::Ref<StoreIterableAbi> found;
    HRESULT result = manager_->vtbl->FindPackages(manager_.get(), found.put());
    return store_walk(result, std::move(found));
  }
  StoreResult<std::unique_ptr<StoreDeployment>> remove_package(
      std::string_view full_name) override {
    winrt::HString name;
    if (HRESULT made = assign(name, full_name); FAILED(made)) {
      return base::Unexpected(winrt::hresult_error(made));
    }
    winrt::Ref<StoreDeploymentOperationAbi> operation;
    HRESULT result =
        manager_->vtbl->RemovePackageAsync(manager_.get(), name.get(), operation.put());
    return store_deployment_answer(result, std::move(operation));
  }
  StoreResult<std::unique_ptr<StoreDeployment>> remove_package_with_options(
      std::string_view full_name, std::uint32_t options) override {
    winrt::Ref<StorePackageManager2Abi> second;
    if (HRESULT got = second_interface(second); FAILED(got)) {
      return base::Unexpected(winrt::hresult_error(got));
    }
    winrt::HString name;
    if (HRESULT made = assign(name, full_name); FAILED(made)) {
      return base::Unexpected(winrt::hresult_error(made));
    }
    winrt::Ref<StoreDeploymentOperationAbi> operation;
    HRESULT result = second->vtbl->RemovePackageWithOptionsAsync(second.get(), name.get(),
                                                                  options, operation.put());
    return store_deployment_answer(result, std::move(operation));
  }
  StoreResult<std::unique_ptr<StoreDeployment>> register_package(StoreUri& manifest,
                                                                 std::uint32_t options) override {
    auto* uri = dynamic_cast<Win32StoreUri*>(&manifest);
    if (uri == nullptr || uri->get() == nullptr) {
      return base::Unexpected(winrt::hresult_error(E_INVALIDARG));
    }
    // No dependency packages: the runtime takes a null collection as an empty one.
    winrt::Ref<StoreDeploymentOperationAbi> operation;
    HRESULT result = manager_->vtbl->RegisterPackageAsync(manager_.get(), uri->get(), nullptr,
                                                          options, operation.put());
    return store_deployment_answer(result, std::move(operation));
  }

 private:
  HRESULT second_interface(winrt::Ref<StorePackageManager2Abi>& second) const {
    HRESULT got = manager_.query(kIidStorePackageManager2, second);
    if (SUCCEEDED(got) && !second) return E_NOINTERFACE;
    return got;
  }
  static HRESULT assign(winrt::HString& target, std::string_view text) {
    auto wide = store_wide(text);
    if (!wide) return static_cast<HRESULT>(wide.error().code());
    return target.assign(*wide);
  }

  winrt::Ref<StorePackageManagerAbi> manager_;
};

// The arguments of one catalog event, read through the interface of its kind.
class Win32StoreCatalogArgs final : public StoreCatalogEventArgs {
 public:
  Win32StoreCatalogArgs(StoreCatalogEvent event, void* args) : event_(event), args_(args) {}

  StoreResult<std::unique_ptr<StorePackage>> package() override {
    winrt::Ref<StorePackageAbi> got;
    HRESULT result = E_NOINTERFACE;
    switch (event_) {
      case StoreCatalogEvent::kInstalling: {
        auto* args = static_cast<StoreInstallingArgsAbi*>(args_);
        result = args->vtbl->get_Package(args, got.put());
        break;
      }
      case StoreCatalogEvent::kUninstalling: {
        auto* args = static_cast<StoreUninstallingArgsAbi*>(args_);
        result = args->vtbl->get_Package(args, got.put());
        break;
      }
      case StoreCatalogEvent::kStatusChanged: {
        auto* args = static_cast<StoreStatusChangedArgsAbi*>(args_);
        result = args->vtbl->get_Package(args, got.put());
        break;
      }
      case StoreCatalogEvent::kUpdating:
        break;
    }
    return store_package_answer(result, std::move(got));
  }
  StoreResult<std::unique_ptr<StorePackage>> source_package() override {
    if (event_ != StoreCatalogEvent::kUpdating) return base::Unexpected(winrt::hresult_error(E_NOINTERFACE));
    auto* args = static_cast<StoreUpdatingArgsAbi*>(args_);
    winrt::Ref<StorePackageAbi> got;
    HRESULT result = args->vtbl->get_SourcePackage(args, got.put());
    return store_package_answer(result, std::move(got));
  }
  StoreResult<std::unique_ptr<StorePackage>> target_package() override {
    if (event_ != StoreCatalogEvent::kUpdating) return base::Unexpected(winrt::hresult_error(E_NOINTERFACE));
    auto* args = static_cast<StoreUpdatingArgsAbi*>(args_);
    winrt::Ref<StorePackageAbi> got;
    HRESULT result = args->vtbl->get_TargetPackage(args, got.put());
    return store_package_answer(result, std::move(got));
  }
  StoreResult<double> progress() override {
    DOUBLE value = 0;
    return read(value, [&](auto* args) { return args->vtbl->get_Progress(args, &value); });
  }
  StoreResult<bool> is_complete() override {
    WinRtBoolean value = 0;
    auto read_value =
        read(value, [&](auto* args) { return args->vtbl->get_IsComplete(args, &value); });
    if (!read_value) return base::Unexpected(read_value.error());
    return *read_value != 0;
  }
  StoreResult<StoreGuid> activity_id() override {
    GUID value{};
    auto read_value =
        read(value, [&](auto* args) { return args->vtbl->get_ActivityId(args, &value); });
    if (!read_value) return base::Unexpected(read_value.error());
    return store_guid_of(*read_value);
  }
  StoreResult<std::int32_t> error_code() override {
    HRESULT value = S_OK;
    auto read_value =
        read(value, [&](auto* args) { return args->vtbl->get_ErrorCode(args, &value); });
    if (!read_value) return base::Unexpected(read_value.error());
    return static_cast<std::int32_t>(*read_value);
  }

 private:
  template <class T, class Call>
  StoreResult<T> read(T& value, Call call) {
    HRESULT result = E_NOINTERFACE;
    switch (event_) {
      case StoreCatalogEvent::kInstalling:
        result = call(static_cast<StoreInstallingArgsAbi*>(args_));
        break;
      case StoreCatalogEvent::kUpdating:
        result = call(static_cast<StoreUpdatingArgsAbi*>(args_));
        break;
      case StoreCatalogEvent::kUninstalling:
        result = call(static_cast<StoreUninstallingArgsAbi*>(args_));
        break;
      case StoreCatalogEvent::kStatusChanged:
        break;
    }
    if (FAILED(result)) return base::Unexpected(winrt::hresult_error(result));
    return value;
  }

  StoreCatalogEvent event_;
  void* args_;
};

// One event handler (TypedEventHandler<PackageCatalog, ...EventArgs>): it shares the callback,
// so a call that comes after the registration was removed still finds it.
struct StoreCatalogHandlerObject;
struct StoreCatalogHandlerVtbl {
  UnknownSlots<StoreCatalogHandlerObject> base;
  HRESULT(STDMETHODCALLTYPE* Invoke)(StoreCatalogHandlerObject*, void* sender, void* args);  // 3
};
static_assert(winrt::slot_count(sizeof(StoreCatalogHandlerVtbl)) == 4);

struct StoreCatalogHandlerObject {
  const StoreCatalogHandlerVtbl* vtbl;
  std::atomic<ULONG> references;
  StoreCatalogEvent event;
  std::shared_ptr<const StoreCatalogHandler> handler;
};

HRESULT STDMETHODCALLTYPE store_handler_query(StoreCatalogHandlerObject* self, REFIID wanted,
                                              void** out) {
  if (out == nullptr) return E_POINTER;
  if (winrt::same_iid(wanted, winrt::kIidUnknown) ||
      winrt::same_iid(wanted, kIidStoreCatalogHandlers[static_cast<int>(self->event)]) ||
      winrt::same_iid(wanted, winrt::kIidAgileObject)) {
    *out = self;
    self->vtbl->base.AddRef(self);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE store_handler_add_ref(StoreCatalogHandlerObject* self) {
  return self->references.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG STDMETHODCALLTYPE store_handler_release(StoreCatalogHandlerObject* self) {
  const ULONG left = self->references.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete self;
  return left;
}

HRESULT STDMETHODCALLTYPE store_handler_invoke(StoreCatalogHandlerObject* self, void*,
                                               void* args) {
  if (args == nullptr) return S_OK;
  try {
    Win32StoreCatalogArgs read(self->event, args);
    (*self->handler)(self->event, read);
  } catch (...) {
    // No exception crosses into the system's thread.
  }
  return S_OK;
}

constexpr StoreCatalogHandlerVtbl kStoreCatalogHandlerVtbl = {
    {store_handler_query, store_handler_add_ref, store_handler_release}, store_handler_invoke};

class Win32StorePackageCatalog final : public StorePackageCatalog {
 public:
  explicit Win32StorePackageCatalog(winrt::Ref<StoreCatalogAbi> catalog)
      : catalog_(std::move(catalog)) {}

  StoreResult<std::int64_t> add_handler(
      StoreCatalogEvent event, std::shared_ptr<const StoreCatalogHandler> handler) override {
    if (!handler) return base::Unexpected(winrt::hresult_error(E_INVALIDARG));
    auto* object = new StoreCatalogHandlerObject{&kStoreCatalogHandlerVtbl, 1, event,
                                                 std::move(handler)};
    StoreEventToken token{0};
    const StoreCatalogVtbl& vtbl = *catalog_->vtbl;
    StoreCatalogAdd add = event == StoreCatalogEvent::kInstalling     ? vtbl.add_PackageInstalling
                          : event == StoreCatalogEvent::kUpdating     ? vtbl.add_PackageUpdating
                          : event == StoreCatalogEvent::kUninstalling ? vtbl.add_PackageUninstalling
                                                                      : vtbl.add_PackageStatusChanged;
    HRESULT result = add(catalog_.get(), object, &token);
    // The catalog keeps its own reference while registered.
    object->vtbl->base.Release(object);
    if (FAILED(result)) return base::Unexpected(winrt::hresult_error(result));
    return static_cast<std::int64_t>(token.value);
  }
  StoreResult<void> remove_handler(StoreCatalogEvent event, std::int64_t token) override {
    const StoreCatalogVtbl& vtbl = *catalog_->vtbl;
    StoreCatalogRemove remove =
        event == StoreCatalogEvent::kInstalling     ? vtbl.remove_PackageInstalling
        : event == StoreCatalogEvent::kUpdating     ? vtbl.remove_PackageUpdating
        : event == StoreCatalogEvent::kUninstalling ? vtbl.remove_PackageUninstalling
                                                    : vtbl.remove_PackageStatusChanged;
    HRESULT result = remove(catalog_.get(), StoreEventToken{token});
    if (FAILED(result)) return base::Unexpected(winrt::hresult_error(result));
    return {};
  }

 private:
  winrt::Ref<StoreCatalogAbi> catalog_;
};

class Win32StorePackages final : public StorePackages {
 public:
  StoreResult<std::unique_ptr<StorePackageManager>> activate_package_manager() override {
    winrt::HString class_name;
    HRESULT result = class_name.assign(L"Windows.Management.Deployment.PackageManager");
    if (FAILED(result)) return base::Unexpected(winrt::hresult_error(result));
    IInspectable* instance = nullptr;
    result = RoActivateInstance(class_name.get(), &instance);
    if (FAILED(result)) return base::Unexpected(winrt::hresult_error(result));
    if (instance == nullptr) return std::unique_ptr<StorePackageManager>();
    winrt::Ref<StorePackageManagerAbi> manager;
    result = instance->QueryInterface(kIidStorePackageManager, manager.put_void());
    instance->Release();
    if (FAILED(result)) return base::Unexpected(winrt::hresult_error(result));
    if (!manager) return std::unique_ptr<StorePackageManager>();
    return std::unique_ptr<StorePackageManager>(
        std::make_unique<Win32StorePackageManager>(std::move(manager)));
  }

  StoreResult<std::unique_ptr<StorePackageCatalog>> open_catalog_for_current_user() override {
    winrt::Ref<StoreCatalogStaticsAbi> statics;
    HRESULT result = winrt::activation_factory(L"Windows.ApplicationModel.PackageCatalog",
                                               kIidStorePackageCatalogStatics, statics.put_void());
    if (FAILED(result)) return base::Unexpected(winrt::hresult_error(result));
    if (!statics) return std::unique_ptr<StorePackageCatalog>();
    winrt::Ref<StoreCatalogAbi> catalog;
    result = statics->vtbl->OpenForCurrentUser(statics.get(), catalog.put());
    if (FAILED(result)) return base::Unexpected(winrt::hresult_error(result));
    if (!catalog) return std::unique_ptr<StorePackageCatalog>();
    return std::unique_ptr<StorePackageCatalog>(
        std::make_unique<Win32StorePackageCatalog>(std::move(catalog)));
  }

  StoreResult<std::unique_ptr<StoreUri>> create_uri(std::string_view text) override {
    auto wide = store_wide(text);
    if (!wide) return base::Unexpected(wide.error());
    winrt::HString uri_text;
    HRESULT result = uri_text.assign(*wide);
    if (FAILED(result)) return base::Unexpected(winrt::hresult_error(result));
    winrt::Ref<StoreUriFactoryAbi> factory;
    result = winrt::activation_factory(L"Windows.Foundation.Uri", kIidStoreUriFactory,
                                       factory.put_void());
    if (FAILED(result)) return base::Unexpected(winrt::hresult_error(result));
    if (!factory) return std::unique_ptr<StoreUri>();
    winrt::Ref<StoreUriAbi> uri;
    result = factory->vtbl->CreateUri(factory.get(), uri_text.get(), uri.put());
    if (FAILED(result)) return base::Unexpected(winrt::hresult_error(result));
    if (!uri) return std::unique_ptr<StoreUri>();
    return std::unique_ptr<StoreUri>(std::make_unique<Win32StoreUri>(std::move(uri)));
  }
};

}  // namespace

std::unique_ptr<StorePackages> make_store_packages() {
  return std::make_unique<Win32StorePackages>();
}

}  // namespace pelmor::windows::win32
