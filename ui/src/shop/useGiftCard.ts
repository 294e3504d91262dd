// Redeeming a gift card in the shop: the dialog's code, its busy state and the panel's answer as a toast.
import { useCallback, useRef, useState, type RefObject } from "react";
import { invoke } from "../bridge";
import { backendText, errorMapper } from "../feedback/errorMapper";
import { giftCardMessage, type ShopToast } from "./shopFlow";
import type { GiftCardReply } from "./types";
import type { Texts, Translate } from "../i18n/language";

export function useGiftCard(texts: RefObject<{ t: Translate; tn: Texts["tn"] }>, toast: ShopToast, isMobile = false) {
  const [showGiftCard, setShowGiftCard] = useState(false);
  const [giftCardCode, setGiftCardCode] = useState("");
  const [giftCardLoading, setGiftCardLoading] = useState(false);
  // A second click lands before React re-renders the disabled button.
  const busy = useRef(false);

  const handleRedeemGiftCard = useCallback(async () => {
    const code = giftCardCode.trim();
    if (code === "" || busy.current) return;
    busy.current = true;
    setGiftCardLoading(true);
    const { t, tn } = texts.current;
    try {
      const reply = await invoke<GiftCardReply>("redeem_gift_card", { code });
      if (reply?.success) {
        toast.success(t("redeem_success"), giftCardMessage(reply, t, tn, isMobile));
        setGiftCardCode("");
        setShowGiftCard(false);
      } else {
        // The phone's refusal without the panel's reason has no description.
        toast.error(
          t("redeem_failed"),
          reply?.error ? backendText(reply.error, t) : isMobile ? undefined : t("check_gift_code_hint"),
        );
      }
    } catch (failure) {
      toast.error(t("redeem_failed"), errorMapper(failure, t).description);
    } finally {
      busy.current = false;
      setGiftCardLoading(false);
    }
  }, [giftCardCode, texts, toast, isMobile]);

  return { showGiftCard, giftCardCode, giftCardLoading, setShowGiftCard, setGiftCardCode, handleRedeemGiftCard };
}
