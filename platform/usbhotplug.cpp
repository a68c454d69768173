#include "platform/usbhotplug.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <libusb-1.0/libusb.h>

#include <mutex>

namespace {

// The layer that notifyUsbHotplug reaches; registered while started.
std::mutex activeMutex;
UsbHotplug* active = nullptr;

} // namespace

UsbHotplug::UsbHotplug(libusb_context* context, std::function<void()> onChange)
    : context_(context)
    , onChange_(std::move(onChange))
    , receiver_(std::make_unique<QObject>())
{
}

UsbHotplug::~UsbHotplug()
{
    stop();
}

int UsbHotplug::onLibusbEvent(libusb_context*, void*, int, void* self)
{
    static_cast<UsbHotplug*>(self)->notify();
    return 0; // stay registered
}

UsbHotplug::StartResult UsbHotplug::start()
{
    if (eventThread_)
        return StartResult::Started;
    if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG))
        return StartResult::Unsupported;

    libusb_hotplug_callback_handle handle = 0;
    const int rc = libusb_hotplug_register_callback(
        context_,
        static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
        static_cast<libusb_hotplug_flag>(0), LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
        LIBUSB_HOTPLUG_MATCH_ANY,
        [](libusb_context* ctx, libusb_device* device, libusb_hotplug_event event, void* self) {
            return onLibusbEvent(ctx, device, event, self);
        },
        this, &handle);
    if (rc != LIBUSB_SUCCESS)
        return StartResult::Failed;
    handle_ = handle;
    registered_ = true;

    stopping_ = false;
    eventThread_ = std::make_unique<std::thread>([this] {
        while (!stopping_.load()) {
            // The time-out only bounds how long a stop can go unnoticed should the wake-up
            // be lost; stop() interrupts the wait at once.
            timeval timeout{1, 0};
            libusb_handle_events_timeout_completed(context_, &timeout, nullptr);
        }
    });

    std::lock_guard lock(activeMutex);
    active = this;
    return StartResult::Started;
}

void UsbHotplug::stop()
{
    {
        std::lock_guard lock(activeMutex);
        if (active == this)
            active = nullptr;
    }
    if (registered_) {
        libusb_hotplug_deregister_callback(context_, handle_);
        registered_ = false;
    }
    if (eventThread_) {
        stopping_ = true;
        libusb_interrupt_event_handler(context_);
        eventThread_->join();
        eventThread_.reset();
    }
}

void UsbHotplug::notify()
{
    // Queued even on the owning thread: the platform's notifications arrive from its run loop,
    // never from inside whatever the GUI thread is doing.
    QMetaObject::invokeMethod(
        receiver_.get(), [this] { onChange_(); }, Qt::QueuedConnection);
}

void notifyUsbHotplug()
{
    std::lock_guard lock(activeMutex);
    if (active)
        active->notify();
}
