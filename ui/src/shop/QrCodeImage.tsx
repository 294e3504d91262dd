// A checkout's QR code: panels send the text to encode (usually a payment address); an image address is
// shown as it is.
import { useEffect, useState } from "react";
import QRCode from "qrcode";
import { frontendLogger as log } from "../logger";

export function isImageSource(data: string): boolean {
  return /^data:image\//i.test(data) || /^https?:\/\/[^?#]+\.(?:png|jpe?g|gif|svg|webp)(?:[?#].*)?$/i.test(data);
}

export async function qrImageSource(data: string): Promise<string> {
  if (isImageSource(data)) return data;
  const svg = await QRCode.toString(data, { type: "svg", margin: 1, errorCorrectionLevel: "M" });
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
}

export function QrCodeImage({ data, alt }: { data: string; alt: string }) {
  const [src, setSrc] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    qrImageSource(data).then(
      (value) => live && setSrc(value),
      (failure) => log.error("QR code could not be drawn:", failure),
    );
    return () => {
      live = false;
    };
  }, [data]);
  return (
    <div className="rounded-xl bg-white p-3 shadow-lg">
      {src ? (
        <img data-testid="payment-qrcode" src={src} alt={alt} width={192} height={192} className="h-48 w-48" />
      ) : (
        <div className="h-48 w-48 animate-pulse rounded bg-neutral-200" />
      )}
    </div>
  );
}
