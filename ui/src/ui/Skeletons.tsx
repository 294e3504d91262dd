// Loading placeholders of the account and shop panels.
import { cn } from "./cn";

export function SkeletonBlock({ className }: { className?: string }) {
  return <div className={cn("animate-pulse rounded-md bg-white/5", className)} />;
}

const card = "rounded-xl border border-white/5 bg-muted/30 p-4";

export function PlanCardSkeleton() {
  return (
    <div className={card}>
      <SkeletonBlock className="mb-4 h-6 w-3/4" />
      <SkeletonBlock className="mb-2 h-3 w-full" />
      <SkeletonBlock className="mb-2 h-3 w-5/6" />
      <SkeletonBlock className="mb-4 h-3 w-4/5" />
      <div className="mb-4 flex gap-2">
        <SkeletonBlock className="h-6 w-16" />
        <SkeletonBlock className="h-6 w-16" />
      </div>
      <div className="border-t border-white/5 pt-4">
        <SkeletonBlock className="h-8 w-1/2" />
      </div>
    </div>
  );
}

export function OrderCardSkeleton() {
  return (
    <div className={card}>
      <div className="mb-3 flex items-center justify-between">
        <div className="flex gap-2">
          <SkeletonBlock className="h-5 w-32" />
          <SkeletonBlock className="h-5 w-12" />
        </div>
        <SkeletonBlock className="h-5 w-16" />
      </div>
      <div className="flex justify-between">
        <SkeletonBlock className="h-4 w-40" />
        <SkeletonBlock className="h-4 w-20" />
      </div>
    </div>
  );
}

export function InviteSkeleton() {
  return (
    <div className="space-y-4">
      <div className="grid grid-cols-2 gap-3 md:grid-cols-4">
        {[0, 1, 2, 3].map((i) => (
          <div key={i} className={card}>
            <SkeletonBlock className="mb-2 h-3 w-1/2" />
            <SkeletonBlock className="h-6 w-2/3" />
          </div>
        ))}
      </div>
      <div className={card}>
        <SkeletonBlock className="mb-4 h-5 w-1/3" />
        <SkeletonBlock className="mb-2 h-10 w-full" />
        <SkeletonBlock className="h-10 w-full" />
      </div>
    </div>
  );
}

export function NoticeListSkeleton() {
  return (
    <div className="space-y-3">
      {[0, 1, 2].map((i) => (
        <div key={i} className={card}>
          <div className="mb-3 flex justify-between">
            <SkeletonBlock className="h-5 w-1/2" />
            <SkeletonBlock className="h-4 w-20" />
          </div>
          <SkeletonBlock className="mb-2 h-3 w-full" />
          <SkeletonBlock className="h-3 w-4/5" />
        </div>
      ))}
    </div>
  );
}

export function TrafficLogSkeleton() {
  return (
    <div className="space-y-3">
      {[0, 1, 2].map((i) => (
        <div key={i} className={card}>
          <SkeletonBlock className="mb-3 h-5 w-1/3" />
          {[0, 1, 2].map((j) => (
            <div key={j} className="mb-2 flex items-center gap-3">
              <SkeletonBlock className="h-3 w-12" />
              <SkeletonBlock className="h-2 flex-1" />
              <SkeletonBlock className="h-3 w-14" />
            </div>
          ))}
        </div>
      ))}
    </div>
  );
}
