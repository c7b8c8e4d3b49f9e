#include "kit/kit_icons.h"

namespace kestrin {

namespace {

// Code points of the Material Design Icons webfont that Debian ships.
char16_t codePointOf(KitIcon icon) {
  switch (icon) {
    case KitIcon::info:
      return 0xF2FC;  // information
    case KitIcon::success:
      return 0xF5E0;  // check-circle
    case KitIcon::warning:
      return 0xF02A;  // alert-outline
    case KitIcon::error:
      return 0xF028;  // alert-circle
    case KitIcon::downloads:
      return 0xF1DA;  // download
    case KitIcon::video:
      return 0xF567;  // video
    case KitIcon::torrent:
      return 0xF347;  // magnet
    case KitIcon::linkGrabber:
      return 0xF339;  // link-variant
    case KitIcon::settings:
      return 0xF493;  // settings
    case KitIcon::layoutToggle:
      return 0xF06D;  // backburger
    case KitIcon::pause:
      return 0xF3E4;  // pause
    case KitIcon::resume:
      return 0xF40A;  // play
    case KitIcon::open:
      return 0xF3CC;  // open-in-new
    case KitIcon::openFolder:
      return 0xF24B;  // folder
    case KitIcon::more:
      return 0xF1D8;  // dots-horizontal
    case KitIcon::scheduled:
      return 0xF150;  // clock
    case KitIcon::unschedule:
      return 0xF51E;  // timer-off
    case KitIcon::processing:
      return 0xF0E8;  // cached
    case KitIcon::completed:
      return 0xF5E0;  // check-circle
    case KitIcon::failed:
      return 0xF159;  // close-circle
    case KitIcon::pausing:
      return 0xF51F;  // timer-sand
    case KitIcon::cancel:
      return 0xF156;  // close
    case KitIcon::remove:
      return 0xF1C0;  // delete
    case KitIcon::removeAll:
      return 0xF5E9;  // delete-sweep
    case KitIcon::share:
      return 0xF497;  // share-variant
    case KitIcon::copyLink:
      return 0xF337;  // link
    case KitIcon::rename:
      return 0xF3EB;  // pencil
    case KitIcon::speedLimit:
      return 0xF4C5;  // speedometer
    case KitIcon::verify:
      return 0xF12D;  // check-all
    case KitIcon::redownload:
      return 0xF450;  // refresh
    case KitIcon::add:
      return 0xF415;  // plus
    case KitIcon::search:
      return 0xF349;  // magnify
    case KitIcon::calendar:
      return 0xF0ED;  // calendar
    case KitIcon::lightning:
      return 0xF241;  // flash
    case KitIcon::rocket:
      return 0xF463;  // rocket
    case KitIcon::code:
      return 0xF174;  // code-tags
    case KitIcon::allItems:
      return 0xF570;  // view-grid
    case KitIcon::list:
      return 0xF279;  // format-list-bulleted
    case KitIcon::checkedList:
      return 0xF5C7;  // playlist-check
    case KitIcon::layers:
      return 0xF328;  // layers
    case KitIcon::sort:
      return 0xF4BF;  // sort-variant
    case KitIcon::darkMode:
      return 0xF594;  // weather-night
    case KitIcon::lightMode:
      return 0xF5A8;  // white-balance-sunny
    case KitIcon::power:
      return 0xF425;  // power
    case KitIcon::update:
      return 0xF162;  // cloud-download
    case KitIcon::install:
      return 0xF3D4;  // package-down
    case KitIcon::extension:
      return 0xF431;  // puzzle
    case KitIcon::speed:
      return 0xF4C5;  // speedometer
    case KitIcon::threads:
      return 0xF62C;  // source-branch
    case KitIcon::selection:
      return 0xF139;  // checkbox-multiple-marked-outline
    case KitIcon::scrollToTop:
      return 0xF05D;  // arrow-up
    case KitIcon::chevronDown:
      return 0xF140;  // chevron-down
    case KitIcon::file:
      return 0xF214;  // file
    case KitIcon::clipboard:
      return 0xF192;  // content-paste
    case KitIcon::web:
      return 0xF59F;  // web
    case KitIcon::check:
      return 0xF12C;  // check
    case KitIcon::minimizeWindow:
      return 0xF5B0;  // window-minimize
    case KitIcon::fullScreen:
      return 0xF293;  // fullscreen
    case KitIcon::closeWindow:
      return 0xF5AD;  // window-close
  }
  return 0xF2FC;
}

}  // namespace

QString kitIconGlyph(KitIcon icon) { return QString(QChar(codePointOf(icon))); }

}  // namespace kestrin
