// A plan's description as a feature list, or as sanitised HTML when the panel wrote HTML.
import { CheckCircle2, XCircle } from "lucide-react";
import { invoke } from "../bridge";
import { cn } from "../ui/cn";
import { planLinkTarget, sanitizePlanHtml } from "./planHtml";
import type { PlanContent } from "./plans";

export function PlanFeatures({ content, className }: { content: PlanContent; className?: string }) {
  if (content.type === "html") {
    return (
      <div
        className={cn("html-content-isolated text-sm leading-relaxed text-muted-foreground", className)}
        onClick={(e) => {
          const url = planLinkTarget(e);
          if (url) invoke("open_external_url", { url }).catch(() => {});
        }}
        dangerouslySetInnerHTML={{ __html: sanitizePlanHtml(content.features[0]?.text ?? "") }}
      />
    );
  }
  if (content.features.length === 0) return <p className={cn("text-sm", className)}>&nbsp;</p>;
  return (
    <ul className={cn("space-y-1.5", className)}>
      {content.features.map((feature, i) => (
        <li key={i} className="flex items-start gap-2 text-sm">
          {feature.support ? (
            <CheckCircle2 className="mt-0.5 h-4 w-4 shrink-0 text-green-500" />
          ) : (
            <XCircle className="mt-0.5 h-4 w-4 shrink-0 text-red-500" />
          )}
          <span className={feature.support ? "text-foreground/90" : "text-muted-foreground/60 line-through"}>
            {feature.text}
          </span>
        </li>
      ))}
    </ul>
  );
}
