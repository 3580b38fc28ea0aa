/*
 * Stand-in capture driver, loaded by Wine as the kernel service MORVO.
 *
 * It answers the burning-drive request on \\.\morvoctr. What it answers is read
 * from its own Parameters key at every request, so tests can steer it without
 * restarting the service; it also keeps counts there that tests can read back.
 * The values are documented in tests/support/morvo_service.h.
 */
#include <ntddk.h>

#define MORVO_TAG 0x766F724DUL /* "Morv" in pool dumps */
/* With METHOD_BUFFERED the I/O manager supplies the kernel buffer that DispatchControl answers in
   and copies it back to the caller. */
#define IOCTL_MORVO_BURNING_DRIVE ((ULONG)CTL_CODE(0x8350, 0x810, METHOD_BUFFERED, FILE_ANY_ACCESS))

/* Values of the Mode parameter. DispatchControl tests only for the other two, so an unknown value
   also answers normally. */
#define MODE_ANSWER 0
#define MODE_FAIL 1
#define MODE_NO_BYTE 2

/* The buffer is allocated in DriverEntry and freed in DriverUnload; every access to the Parameters
   key depends on it. */
static UNICODE_STRING g_parametersPath;
static PDEVICE_OBJECT g_device;
/* Changed only by interlocked operations once the driver is running, as requests may arrive on
   several threads at once. */
static LONG g_openHandles;
static LONG g_requests;

static const WCHAR kDeviceName[] = L"\\Device\\morvoctr";
/* User programs reach the device as \\.\morvoctr through this link; the device name alone is not
   visible to them. */
static const WCHAR kLinkName[] = L"\\DosDevices\\morvoctr";
static const WCHAR kParametersSuffix[] = L"\\Parameters";

/* Requests run in the calling process, so OBJ_KERNEL_HANDLE keeps the handle out of that process's
   handle table. On success the caller must close the key with ZwClose. */
static NTSTATUS OpenParameters(HANDLE* key, ACCESS_MASK access) {
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &g_parametersPath,
                               OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
    return ZwOpenKey(key, access, &attributes);
}

/* A REG_DWORD from the Parameters key, or fallback when absent or of another shape. */
static ULONG ReadParameter(const WCHAR* name, ULONG fallback) {
    HANDLE key;
    UNICODE_STRING valueName;
    /* Leaves room for the header and one ULONG, suitably aligned. A value too long for it makes
       the query return a non-success status, so the fallback stands. */
    union {
        KEY_VALUE_PARTIAL_INFORMATION info;
        UCHAR bytes[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + sizeof(ULONG)];
    } buffer;
    ULONG resultLength = 0;
    ULONG value = fallback;

    if (!NT_SUCCESS(OpenParameters(&key, KEY_QUERY_VALUE)))
        return fallback;
    RtlInitUnicodeString(&valueName, name);
    if (NT_SUCCESS(ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, &buffer,
                                   sizeof(buffer), &resultLength)) &&
        buffer.info.Type == REG_DWORD && buffer.info.DataLength == sizeof(ULONG))
        RtlCopyMemory(&value, buffer.info.Data, sizeof(ULONG));
    ZwClose(key);
    return value;
}

/* Failures are ignored: a count that can't be stored doesn't change the outcome of the request. */
static void WriteParameter(const WCHAR* name, ULONG value) {
    HANDLE key;
    UNICODE_STRING valueName;
    if (!NT_SUCCESS(OpenParameters(&key, KEY_SET_VALUE)))
        return;
    RtlInitUnicodeString(&valueName, name);
    ZwSetValueKey(key, &valueName, 0, REG_DWORD, &value, sizeof(value));
    ZwClose(key);
}

/* The IRP must not be touched after IoCompleteRequest, so the status is returned from the
   parameter. For buffered requests, information is the number of bytes copied back to the caller. */
static NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

static NTSTATUS NTAPI DispatchCreate(PDEVICE_OBJECT device, PIRP irp) {
    (void)device;
    WriteParameter(L"OpenHandles", (ULONG)InterlockedIncrement(&g_openHandles));
    return Complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS NTAPI DispatchClose(PDEVICE_OBJECT device, PIRP irp) {
    (void)device;
    /* A close request comes once the last reference to a file object is gone, so duplicated
       handles count as one. */
    WriteParameter(L"OpenHandles", (ULONG)InterlockedDecrement(&g_openHandles));
    return Complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS NTAPI DispatchCleanup(PDEVICE_OBJECT device, PIRP irp) {
    (void)device;
    /* Cleanup precedes close for the same file object; lowering the count here too would subtract
       it twice. */
    return Complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS NTAPI DispatchControl(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG mode;
    (void)device;

    if (stack->Parameters.DeviceIoControl.IoControlCode != IOCTL_MORVO_BURNING_DRIVE)
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    /* Counted before the mode is looked at, so requests that are made to fail are counted as well. */
    WriteParameter(L"Requests", (ULONG)InterlockedIncrement(&g_requests));

    mode = ReadParameter(L"Mode", MODE_ANSWER);
    if (mode == MODE_FAIL)
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    /* The caller sees a successful call that returned zero bytes. */
    if (mode == MODE_NO_BYTE)
        return Complete(irp, STATUS_SUCCESS, 0);
    /* Checked before the write below, since the system buffer is only as large as the caller's
       lengths call for. */
    if (stack->Parameters.DeviceIoControl.OutputBufferLength < 1)
        return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
    *(UCHAR*)irp->AssociatedIrp.SystemBuffer = (UCHAR)ReadParameter(L"DriveLetter", 'E');
    /* The length of 1 is what gets the letter copied back. Only the low byte of the parameter is
       used: 0x145 would answer 0x45, "E". */
    return Complete(irp, STATUS_SUCCESS, 1);
}

/* Also called by DriverEntry to undo a partial start, hence the checks on the device and the path
   buffer. */
static void NTAPI DriverUnload(PDRIVER_OBJECT driver) {
    UNICODE_STRING link;
    (void)driver;
    RtlInitUnicodeString(&link, kLinkName);
    IoDeleteSymbolicLink(&link);
    if (g_device)
        IoDeleteDevice(g_device);
    g_device = NULL;
    if (g_parametersPath.Buffer)
        ExFreePoolWithTag(g_parametersPath.Buffer, MORVO_TAG);
    g_parametersPath.Buffer = NULL;
}

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    UNICODE_STRING deviceName, linkName;
    NTSTATUS status;
    /* Both lengths are in bytes, and sizeof includes the suffix's zero: a 20-byte registry path
       gives 20 + 24 = 44, of which the joined text takes 42. */
    USHORT size = (USHORT)(registryPath->Length + sizeof(kParametersSuffix));

    g_openHandles = 0;
    g_requests = 0;
    g_parametersPath.Buffer = ExAllocatePoolWithTag(NonPagedPool, size, MORVO_TAG);
    if (!g_parametersPath.Buffer)
        return STATUS_INSUFFICIENT_RESOURCES;
    /* The appends below write at Length and check against MaximumLength, so both must be set
       first. */
    g_parametersPath.Length = 0;
    g_parametersPath.MaximumLength = size;
    RtlAppendUnicodeStringToString(&g_parametersPath, registryPath);
    RtlAppendUnicodeToString(&g_parametersPath, kParametersSuffix);

    RtlInitUnicodeString(&deviceName, kDeviceName);
    status = IoCreateDevice(driver, 0, &deviceName, FILE_DEVICE_UNKNOWN, 0, FALSE, &g_device);
    if (!NT_SUCCESS(status)) {
        /* Makes DriverUnload skip the device and free only what exists. */
        g_device = NULL;
        DriverUnload(driver);
        return status;
    }
    RtlInitUnicodeString(&linkName, kLinkName);
    status = IoCreateSymbolicLink(&linkName, &deviceName);
    if (!NT_SUCCESS(status)) {
        /* The system doesn't call the unload routine of a driver whose DriverEntry fails, so the
           device and path are released here. */
        DriverUnload(driver);
        return status;
    }

    driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
    driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchCleanup;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
    driver->DriverUnload = DriverUnload;
    /* Clears counts left in the registry by an earlier load, so that tests start from zero. */
    WriteParameter(L"OpenHandles", 0);
    WriteParameter(L"Requests", 0);
    return STATUS_SUCCESS;
}
